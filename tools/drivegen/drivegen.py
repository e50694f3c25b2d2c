#!/usr/bin/env python3
"""Builds the embedded ":/drive/" documents from the tables next to this script.

  functions.csv  non-key rows of the Driver documents, in document order
  keys.csv       key rows of the Driver documents (HID usage, virtual-key, scan code)
  define.csv     the key-code table the pages read ("Define")
  models.csv     one row per default configuration document
  layouts.json   key layouts, mouse buttons, DPI stages and the SYNC entries

Usage:
  drivegen.py            write resources/drive/* and resources/drive.qrc
  drivegen.py --check    exit 1 when the checked-in files differ from the tables
"""
import csv
import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
OUT = os.path.join(ROOT, "resources", "drive")
QRC = os.path.join(ROOT, "resources", "drive.qrc")

DISPLAY_NAME = "Tavro"
BOM = "\ufeff"
DECL = '<?xml version="1.0" encoding="UTF-8"?>\n'


def table(name):
    with open(os.path.join(HERE, name), newline="", encoding="utf-8") as f:
        return list(csv.DictReader(f))


def esc(text):
    return (str(text).replace("&", "&amp;").replace("<", "&lt;")
            .replace(">", "&gt;").replace('"', "&quot;"))


class Xml:
    """Tiny writer: one element per line, tab indentation, attributes in the
    order given (pugixml keeps that order, and the page compares texts)."""

    def __init__(self):
        self.lines = []
        self.depth = 0

    def _tag(self, name, attrs):
        parts = [name] + ['%s="%s"' % (k, esc(v)) for k, v in attrs if v is not None]
        return " ".join(parts)

    def leaf(self, name, attrs):
        self.lines.append("\t" * self.depth + "<%s/>" % self._tag(name, attrs))

    def open(self, name, attrs):
        self.lines.append("\t" * self.depth + "<%s>" % self._tag(name, attrs))
        self.depth += 1

    def close(self, name):
        self.depth -= 1
        self.lines.append("\t" * self.depth + "</%s>" % name)

    def text(self):
        return "\n".join(self.lines) + "\n"


# ---------------------------------------------------------------- Driver

def consumer_code(usage_hex, version):
    usage = int(usage_hex, 16)
    lo, hi = "0x%02X" % (usage & 0xFF), "0x%02X" % (usage >> 8)
    if version == 2:
        return "0x03,0x00,%s,%s" % (lo, hi)
    return "0x03,%s,%s,0x00" % (lo, hi)


def pick(row, version, column_prefix):
    """Value of a per-version column: empty inherits the earlier version,
    "-" means the attribute is absent."""
    value = row[column_prefix + "_d2"] if column_prefix + "_d2" in row else None
    for v in (3, 4):
        if v > version:
            break
        col = "%s_d%d" % (column_prefix, v)
        if col in row and row[col] != "":
            value = row[col]
    return None if value == "-" else value


def driver(version):
    x = Xml()
    x.open("Driver", [("Name", "Tavro command set D%d.0" % version),
                      ("Version", "D%d.0" % version)])
    for row in table("functions.csv"):
        if str(version) not in row["versions"]:
            continue
        code = pick(row, version, "code")
        if code and code.startswith("consumer:"):
            code = consumer_code(code.split(":")[1], version)
        vk = row["vk_d4"] if version == 4 and row["vk_d4"] else None
        attrs = [("Name", row["name"]), ("Task", row["task"]), ("Code", code),
                 ("Length", row["length"] or None), ("vkCode", vk),
                 ("Value", row["value"] or None), ("Index", row["index"] or None)]
        if row["task"] == "repeatkey":
            x.open("key", attrs)
            for name, task, rcode in (("左键", "gLeft", "0x81"), ("右键", "gRight", "0x82"),
                                      ("中键", "gMiddle", "0x84"), ("键盘键", "keyboardkey", "Code")):
                x.leaf("repeatkey", [("Name", name), ("Task", task), ("Code", rcode)])
            x.close("key")
        else:
            x.leaf("key", attrs)
    for row in table("keys.csv"):
        task = pick(row, version, "task")
        if version >= 3 and row["task_d3"] == "-":
            continue
        if task in (None, ""):
            task = row["task_d2"]
        x.leaf("key", [("Name", row["value"]), ("Task", task), ("Code", row["code"]),
                       ("Length", "1"), ("vkCode", row["vk"]), ("ScanCode", row["scan"]),
                       ("flag", row["flag"]), ("Value", row["value"])])
    x.close("Driver")
    return DECL + x.text()


def define():
    x = Xml()
    x.open("keyboard", [("name", DISPLAY_NAME)])
    for row in table("define.csv"):
        x.leaf("key", [(k, row[k]) for k in ("name", "task", "vkCode", "scanCode",
                                            "flag", "hidCode", "value")])
    x.close("keyboard")
    return DECL + x.text()


# ---------------------------------------------------------------- models

def keys_by_task():
    return {row["task_d2"]: row for row in table("keys.csv")}


def firmware_of(model):
    return model.rsplit("-", 1)[-1] if "-V" in model else "V1.0.0"


def common_keys(x, model):
    x.leaf("key", [("name", "UsbId"), ("index", "1"), ("length", "4"), ("value", model)])
    x.leaf("key", [("name", "FirmwareVersion"), ("index", "2"), ("length", "17"),
                   ("value", firmware_of(model))])
    x.leaf("key", [("name", "SN"), ("index", "3"), ("length", "14"), ("value", "")])
    x.leaf("key", [("name", "CurProfile"), ("index", "5"), ("length", "1"), ("value", "1")])


def play_attrs(value):
    return [("value", value), ("playtype", "0"), ("playcount", "1"), ("playdelay", "0"),
            ("playlight", "0"), ("playjitters", "0"), ("playvoices", "0"), ("playway", "0")]


def route_attrs():
    return [("burttonroute", "0"), ("dynamicroutedown", "0"), ("dynamicrouteup", "0")]


def macro_slots(x):
    for slot in range(20):
        x.leaf("key", [("name", "Macro %d" % (slot + 1)), ("task", "macro%d" % slot),
                       ("index", str(181 + slot)), ("length", "200")])


def light(x, element, index, first_key, keyboard):
    x.open(element, [("value", "0"), ("index", str(index)), ("length", "1")])
    x.open("mode", [("index", "0"), ("name", "Default")])
    defaults = (("LightSwitch", "1", "1"), ("LightMode", "1", "1"),
                ("LightBrightness", "4", "1"), ("LightSpeed", "2", "1"),
                ("LightDirection", "0", "1"), ("LightRGB", "ff0000", "3"),
                ("LightColorMode", "0", "1"))
    for n, (name, value, length) in enumerate(defaults):
        attrs = [("name", name), ("index", str(first_key + n)), ("value", value),
                 ("length", length), ("default", value), ("type", "MultiMedia")]
        if keyboard:
            attrs.append(("isset", "0"))
        x.leaf("key", attrs)
    x.close("mode")
    x.leaf("mode", [("index", "1"), ("name", "LightUp"), ("length", "440")])
    x.leaf("mode", [("index", "2"), ("name", "RGB")])
    x.close(element)


def keyboard_doc(row, layouts):
    x = Xml()
    model = row["model"]
    x.open("configuration", [("Ver", "K2.0"), ("name", DISPLAY_NAME)])
    common_keys(x, model)
    screen = row["params"] == "screen"
    if screen:
        x.leaf("key", [("name", "GlobalLed"), ("index", "6"), ("length", "1"), ("value", "1")])
        x.leaf("key", [("name", "GlobalPerformance"), ("index", "7"), ("length", "10"),
                       ("value", '["0","0","0","0","0"]')])
        x.leaf("key", [("name", "GlobalKnob"), ("index", "8"), ("length", "1"), ("value", "0")])
        x.leaf("key", [("name", "GlobalScreen"), ("index", "10"), ("length", "16"), ("value", "-1")])
    else:
        x.leaf("key", [("name", "ResetFlg"), ("index", "8"), ("length", "1"), ("value", "0")])
        x.leaf("key", [("name", "MoveLightSwitch"), ("index", "9"), ("length", "1"), ("value", "0")])
    keys = keys_by_task()
    index = 11
    for r, line in enumerate(layouts["keyboard"][row["layout"]]):
        for c, task in enumerate(line):
            k = keys[task]
            x.open("key", [("name", "Button%d" % (index - 10)), ("index", str(index)),
                           ("length", "15")] + play_attrs(k["value"]) +
                   [("nc", str(int(k["code"], 16))), ("rc", k["scan"] or "0"),
                    ("fn", "0"), ("isset", "0"), ("r", str(r)), ("c", str(c)), ("on", "1")] +
                   route_attrs())
            x.leaf("fun", [("type", "KEYBOARD"), ("task", task)])
            x.close("key")
            index += 1
    macro_slots(x)
    light(x, "light", int(row["light_index"]), 161, True)
    if row["left_light"] == "1":
        light(x, "lightLeft", 171, 172, True)
    if row["params"] == "old":
        x.open("parameters", [])
        x.leaf("sleep", [("switch", "1"), ("time", "10")])
        x.leaf("win", [("switch", "0")])
        x.leaf("direction", [("switch", "0")])
        x.close("parameters")
    else:
        x.open("parameters", [])
        x.leaf("key", [("name", "sleep"), ("index", "168"), ("value", "10"), ("switch", "1")])
        if screen:
            x.leaf("key", [("name", "sleepscreen"), ("index", "169"), ("value", "5"), ("sync", "1")])
            x.leaf("key", [("name", "ratesscreen"), ("index", "169"), ("value", "30")])
        x.leaf("key", [("name", "win"), ("index", "170"), ("switch", "0")])
        x.close("parameters")
    x.close("configuration")
    return x.text()


def mouse_doc(row, layouts):
    x = Xml()
    model = row["model"]
    x.open("configuration", [("Ver", "M1.0"), ("name", DISPLAY_NAME)])
    common_keys(x, model)
    if row["connection"] == "wireless":
        x.leaf("key", [("name", "Electricity"), ("index", "7"), ("length", "2"), ("value", "0,0")])
        x.leaf("key", [("name", "ResetFlg"), ("index", "8"), ("length", "1"), ("value", "0")])
        x.leaf("key", [("name", "Route"), ("index", "9"), ("length", "1"), ("value", "0")])
        x.leaf("key", [("name", "SyncDeviceInfo"), ("index", "10"), ("length", "11"), ("value", "")])
    else:
        x.leaf("key", [("name", "Hibernate"), ("index", "8"), ("length", "1"), ("value", "0")])
        x.leaf("key", [("name", "Electricity"), ("index", "9"), ("length", "1"), ("value", "0")])
        x.leaf("key", [("name", "FullSpeed"), ("index", "10"), ("length", "1"), ("value", "0")])
    stages = layouts["dpi_stages"]
    if row["bom"] == "1":
        # the older firmware reads its settings from root-level keys
        for name, value in (("DpiCount", len(stages)), ("DpiCurrent", 1), ("LightTheme1", 0),
                            ("LightTrigger", 0), ("LightBrightness", 4), ("LightRGB", "ff0000"),
                            ("LightSpeed", 2), ("Reportrate", 1000), ("SensorAltitude", 1),
                            ("LineCorrection", 0), ("CountProfile", 1)):
            x.leaf("key", [("name", name), ("value", str(value))])
    for n, task in enumerate(layouts["mouse_buttons"][:int(row["buttons"])]):
        x.open("key", [("name", "Button%d" % (n + 1)), ("index", str(11 + n)),
                       ("length", "15")] + play_attrs(task))
        x.leaf("fun", [("type", "MOUSE"), ("task", task)])
        x.close("key")
    macro_slots(x)
    light(x, "light", int(row["light_index"]), 161, False)
    x.open("dpi", [("index", "4"), ("count", str(len(stages))), ("current", "1")])
    for n, value in enumerate(stages):
        x.leaf("key", [("index", str(21 + n)), ("name", "Dpi%d" % n), ("sync", "1"),
                       ("state", "1"), ("x", str(value)), ("y", str(value))])
    x.close("dpi")
    x.open("parameters", [])
    x.leaf("key", [("name", "sleep"), ("index", "168"), ("value", "10")])
    x.leaf("key", [("name", "Reportrate"), ("index", "178"), ("value", "1000")])
    x.leaf("key", [("name", "SensorAltitude"), ("index", "179"), ("value", "1")])
    x.leaf("key", [("name", "LineCorrection"), ("index", "180"), ("value", "0")])
    x.close("parameters")
    x.close("configuration")
    return x.text()


def sync_doc(row, layouts):
    x = Xml()
    x.open("configuration", [("Ver", "K2.0"), ("name", DISPLAY_NAME)])
    x.leaf("key", [("name", "UsbId"), ("index", "1"), ("length", "4"), ("value", "sync")])
    light(x, "light", int(row["light_index"]), 161, True)
    x.open("devices", [])
    for name, model, version in layouts["sync_devices"]:
        x.leaf("device", [("name", name), ("model", model), ("version", version),
                          ("sync", "1"), ("rgb", "ff0000")])
    x.close("devices")
    x.close("configuration")
    return x.text()


def documents():
    with open(os.path.join(HERE, "layouts.json"), encoding="utf-8") as f:
        layouts = json.load(f)
    docs = {"D2.0": driver(2), "D3.0": driver(3), "D4.0": driver(4), "Define": define()}
    makers = {"keyboard": keyboard_doc, "mouse": mouse_doc, "sync": sync_doc}
    for row in table("models.csv"):
        text = makers[row["kind"]](row, layouts)
        if row["bom"] == "1":
            text = BOM + DECL + text
        docs[row["model"]] = text
    return docs


def qrc(names):
    lines = ['<!DOCTYPE RCC>', '<RCC version="1.0">', '<qresource prefix="/drive">']
    lines += ['    <file alias="%s">drive/%s</file>' % (n, n) for n in sorted(names)]
    lines += ['</qresource>', '</RCC>']
    return "\n".join(lines) + "\n"


def main():
    check = "--check" in sys.argv[1:]
    docs = documents()
    wanted = {os.path.join(OUT, n): t for n, t in docs.items()}
    wanted[QRC] = qrc(docs)
    stale = []
    for path, text in sorted(wanted.items()):
        data = text.encode("utf-8")
        current = open(path, "rb").read() if os.path.exists(path) else None
        if current == data:
            continue
        stale.append(path)
        if not check:
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
    extra = sorted(set(os.listdir(OUT)) - set(docs)) if os.path.isdir(OUT) else []
    if check:
        for path in stale:
            print("drivegen: out of date: %s" % os.path.relpath(path, ROOT))
        for name in extra:
            print("drivegen: not made by the tables: resources/drive/%s" % name)
        return 1 if stale or extra else 0
    for name in extra:
        os.remove(os.path.join(OUT, name))
    print("drivegen: %d documents, %d written" % (len(docs), len(stale)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
