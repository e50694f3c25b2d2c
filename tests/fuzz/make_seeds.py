#!/usr/bin/env python3
"""Writes the hand-made seeds of the fuzz targets (corpus/<target>/). Run from
anywhere. Beside them each folder holds, named by their SHA-1, the inputs a
longer fuzzing run found that reach code the hand-made seeds do not (merged
with -merge=1 into the folder of these seeds; scripts/sanitizers/README.md
says how long each target ran), and found faults' inputs, added by hand."""
import base64
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def put(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    if isinstance(data, str):
        data = data.encode("utf-8")
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


# ---- command strings
for i, text in enumerate(["0x1f,1f, 10,", "-80000001", "0x", "  +0Xff", "ffffffffffff", "1,2,3,,",
                          "\t-0x7fffffff,0xg", "0x80000000,-0x80000000,7fffffff"]):
    put("fuzz_command_string", "seed%d" % i, text)

# ---- command and profile files
def command_file(text):
    payload = base64.b64encode(text.encode("utf-8"))
    return struct.pack(">II", 0x0A0B0C0D, len(payload)) + payload

put("fuzz_command_file", "macro", command_file('{"name":"macros/fire.mcr","steps":[["down","A"],["delay","50"]]}'))
put("fuzz_command_file", "profile", command_file('{"name":"..\\\\profile","dpi":[400,800]}'))
put("fuzz_command_file", "empty", command_file(""))
put("fuzz_command_file", "cut", command_file("abcdef")[:-3])
put("fuzz_command_file", "nullarray", struct.pack(">II", 0x0A0B0C0D, 0xFFFFFFFF))

# ---- resource packs
def pack(files, subtract=False, shift=0x5A):
    def stored(b):
        return bytes(((x + shift) if subtract else (x - shift)) & 0xFF for x in b)
    header = b"DBPAK\0" + b"1.0\0" + b"\0\0" + struct.pack("<i", len(files)) + bytes([1 if subtract else 0, shift]) + b"\0\0"
    offset = 20 + 208 * len(files)
    index, contents = b"", b""
    for name, data in files:
        n = name.encode("utf-8")
        entry = b"\0" * 50 + n + b"\0" * (150 - len(n)) + struct.pack("<II", len(data), offset + len(contents))
        index += stored(entry)
        contents += stored(data)
    return header + index + contents

put("fuzz_resource_pack", "read_pack", b"\0" + pack([("theme/index.html", b"<html></html>"), ("theme/js/app.js", b"var a=1;")]))
put("fuzz_resource_pack", "read_pack_sub", b"\0" + pack([("theme\\a.css", b"body{}")], subtract=True, shift=7))
put("fuzz_resource_pack", "read_cut", b"\0" + pack([("theme/x", b"0123456789")])[:-4])
put("fuzz_resource_pack", "write_back", b"\x01\x01\x33\x05abcde\x04\x00wxyz\x03./_\x00\x00")

# ---- page queries
for i, text in enumerate([
        '{"FuncName":"SetDeviceConfig","xml":"<a/>","n":1,"b":true,"z":null,"l":[1,2],"o":{"x":"y"}}',
        '{"FuncName":"ReadFile","count":"12","f":1.5e3,"neg":-0.0,"big":1e308,"int":2147483648}',
        '{"name":"a\\u00e9\\ud83d\\ude00","":""}', '[]', '{"a":"b"']):
    put("fuzz_page_query", "seed%d" % i, b"\0" + text.encode("utf-8"))
# One call of each script function, with its arguments; the first byte is
# the state the call meets (the target's bits), a different one for each.
for i, (name, text) in enumerate([
        ("open_update_exe", '{"FuncName":"OpenUpdateExe"}'),
        ("set_auto_run", '{"FuncName":"SetAutoRun","boolAutonRun":1}'),
        ("save_image_temp", '{"FuncName":"SaveImageTemp","ImageName":"t","ImageBase64Data":"iVBORw0KGgo="}'),
        ("image_conv_bin", '{"FuncName":"ImageConvBin","ImageName":"t.png"}'),
        ("execute_update_firmware", '{"FuncName":"ExecuteUpdateFirmware","Version":"0c458075","FilePath":"/tmp/f.bin"}'),
        ("get_performance", '{"FuncName":"GetPerformance"}'),
        ("screen_image_download", '{"FuncName":"ScreenImageDownload","FilePath":"screen/s.png"}'),
        ("open_update_directory", '{"FuncName":"OpenUpdateDirectory","FilePath":"u.pkg"}'),
        ("open_mp3_ex", '{"FuncName":"OpenMP3Ex"}'),
        ("rgb_music_play", '{"FuncName":"RGBMusicPlay","Event":"PlayMusic","Url":"","Ver":"1"}'),
        ("play_audio_seek", '{"FuncName":"PlayAudio","Event":"SeekPosition","RefreshPosition":"12x"}'),
        ("play_audio_volume", '{"FuncName":"PlayAudio","Event":"SetPlayerVolume","L":0.5,"R":true}'),
        ("get_music_info", '{"FuncName":"GetMusicInfo"}'),
        ("show_client", '{"FuncName":"ShowClient"}'),
        ("open_url", '{"FuncName":"OpenUrl","Url":"https://example.com/%41?a=1"}'),
        ("open_view", '{"FuncName":"OpenView","Url":"http://content.tavro.invalid/a.html","Width":400,"Height":"300"}'),
        ("close_view", '{"FuncName":"CloseView"}'),
        ("close_x", '{"FuncName":"CloseX"}'),
        ("save_command", '{"FuncName":"SaveCommand","CommandString":"{\\"name\\":\\"m\\"}"}'),
        ("load_command", '{"FuncName":"LoadCommand"}'),
        ("open_file_dialog", '{"FuncName":"OpenFileDialog"}'),
        ("load_profile", '{"FuncName":"LoadProfile"}'),
        ("save_profile", '{"FuncName":"SaveProfile","CommandString":null}'),
        ("notice_maco_modify", '{"FuncName":"NoticeMacoModify","Ver":"0C458075","MacroArr":"[]"}'),
        ("notice_modify", '{"FuncName":"NoticeModify","XmlConfigStr":"<a/>"}'),
        ("get_devices_list", '{"FuncName":"GetDevicesList"}'),
        ("is_first_start", '{"FuncName":"IsFirstStart"}'),
        ("first_start", '{"FuncName":"FirstStart"}'),
        ("get_local_conf", '{"FuncName":"GetLocalConf","Name":"D4.0"}'),
        ("get_monitor_status", '{"FuncName":"GetMonitorStatus"}'),
        ("switch_monitor", '{"FuncName":"SwitchMonitor"}'),
        ("execute_update_client", '{"FuncName":"ExecuteUpdateClient","FilePath":7}')]):
    put("fuzz_page_query", name, bytes([(i * 37) & 0x3F]) + text.encode("utf-8"))
# The functions whose answer depends on that state, in every state that
# matters to them: screen device listed (1), monitor task (2), remap flag
# (4), a file chosen (8), run from a channel call (16), the screen device
# among the scanned ones (32).
for bits in range(8):
    put("fuzz_page_query", "switch_monitor_%d" % bits, bytes([bits]) + b'{"FuncName":"SwitchMonitor"}')
for bits in (0, 2, 4, 6):
    put("fuzz_page_query", "get_monitor_status_%d" % bits, bytes([bits]) + b'{"FuncName":"GetMonitorStatus"}')
for bits in (0, 6, 32, 38):
    put("fuzz_page_query", "get_devices_list_%d" % bits, bytes([bits]) + b'{"FuncName":"GetDevicesList"}')
for bits in (0, 8, 16, 24):
    for name in ("OpenMP3Ex", "LoadCommand", "OpenFileDialog"):
        put("fuzz_page_query", "%s_%d" % (name.lower(), bits), bytes([bits]) + b'{"FuncName":"%s"}' % name.encode())
    put("fuzz_page_query", "save_profile_%d" % bits,
        bytes([bits]) + b'{"FuncName":"SaveProfile","CommandString":"{\\"name\\":\\"p\\"}"}')

# ---- configuration documents (16 bytes of device answers, then the document)
def doc(body, extra=""):
    return ('<configuration Ver="M1.0" name="Tavro"%s><key name="UsbId" index="1" length="4" '
            'value="PXW-XKB-V1.2.0"/>%s</configuration>' % (extra, body))

answers = bytes(range(1, 17))
light = ('<light value="0" index="162" length="1"><mode index="0" name="Default" action="set">'
         '<key name="%s" index="%s" value="%s" length="%s" action="set"/></mode></light>')
button = ('<key name="Button10" index="20" length="15" playtype="0" playcount="1" playdelay="0" '
          'burttonroute="0" dynamicroutedown="0" dynamicrouteup="0" action="set"><fun type="%s" task="%s"/></key>')
docs = [
    doc('<key name="Button1" index="11" length="15" action="set"/>', ' action="reset"'),
    doc('<key name="Route" index="9" length="1" value="10" action="set"/>' + light % ("LightBrightness", "163", "4", "1")),
    doc(light % ("LightRGB", "166", "ff8000", "3")),
    doc('<light index="162" length="1"><mode index="1" name="LightUp" length="440" action="set">'
        '<k name="A" rgb="ff0000"/><k name="B" rgb="00ff00"/></mode></light>'),
    doc('<key name="GlobalPerformance" index="7" length="10" value=\'["1.5","2500","0","3","0"]\' action="set"/>'),
    doc(button % ("HOTKEY", "Ctrl+A")),
    doc(button % ("MOUSE", "单击左键()")),
    doc(button % ("Macro", "键盘按下(A)延迟(50)键盘弹起(A):2|100|3")),
    doc('<key name="CurProfile" index="5" length="1" value="2" action="set"/>'),
    doc('<parameters><key name="sleep" index="168" value="10"/><key name="sleepscreen" index="169" value="5" '
        'sync="1" action="set"/><key name="ratesscreen" index="169" value="30"/></parameters>'),
    doc('<parameters><key name="Reportrate" index="178" value="1200" action="set"/></parameters>'),
    doc('<dpi index="4" current="1" action="set"><key index="21" name="Dpi0" sync="1" x="400" y="400"/>'
        '<key index="22" name="Dpi1" sync="0" x="800" y="16000"/></dpi>'),
    doc('<key name="Electricity" index="7" length="2" value="0,0" action="get"/>'
        '<key name="SyncDeviceInfo" index="10" length="11" value="" action="get"/>'),
    doc('<key index="12" burttonroute="1" dynamicroutedown="2" dynamicrouteup="30" action="conf"/>'),
]
for i, text in enumerate(docs):
    put("fuzz_config_document", "doc%02d" % i, answers + text.encode("utf-8"))

# ---- device descriptions
put("fuzz_device_description", "demo", '''{"devices": [
  {"path": "\\\\\\\\?\\\\hid#vid_276d&pid_2238&mi_02&col02#8&2c7d1f0a&0&0001#{4d1e55b2-f16f-11cf-88cb-001111000030}",
   "version": "1.05", "model": "DJF-FQV-V1.5.0.05", "serial": "SNDJF0000001", "battery": 100, "connectStatus": 1},
  {"path": "p2", "modelBytes": "51 4f 58 00 41", "properties": {"7": "01 02", "255": ""}, "hfd": {"0": "ff"},
   "bootLoaderPath": "boot"}]}''')
put("fuzz_device_description", "bad_hex", '{"devices":[{"path":"p","properties":{"1":"0g"}}]}')
put("fuzz_device_description", "bad_key", '{"devices":[{"path":"p","colour":1}]}')
put("fuzz_device_description", "bad_battery", '{"devices":[{"path":"p","battery":256}]}')

# ---- HID report descriptors
mouse = bytes.fromhex("05010902a1010901a100050919012903150025019503750181029501750581010501"
                      "093009311581257f750895028106c0c0")
vendor = bytes.fromhex("06ffff0901a1018505150026ff00750895070901b1028508950f0902b1028507950709"
                       "038102c0")
put("fuzz_report_descriptor", "mouse", mouse)
put("fuzz_report_descriptor", "vendor_ids", vendor)
put("fuzz_report_descriptor", "pushpop", bytes.fromhex("a401b4a1017508950181") + vendor[:-1])
put("fuzz_report_descriptor", "long_item", bytes.fromhex("fe0201aabba101c0"))

# ---- keyboard replies: mode, flags, then per read a kind byte (0 whole,
# 1 error, 2 short, 3 other report id, 4 other echo) and reply bytes
profile = bytes(range(136))
put("fuzz_keyvarn_replies", "whole", b"\x03\x15" + b"\x00" + b"\0" * 6 + profile + b"\x04\x88" + bytes(428))
put("fuzz_keyvarn_replies", "short", b"\x01\x00" + b"\x02\x00\x10" + bytes(20))
put("fuzz_keyvarn_replies", "gone", b"\x13\xff" + b"\x09\x01\x01")
put("fuzz_keyvarn_replies", "other_echo", b"\x00\x00" + b"\x04\x84" + bytes(200))

# ---- receiver replies: operation byte (operation = byte % 6; bit 7: the
# second product id), argument, device code (4 bytes), then per read a kind
# byte (0 whole, 1 error (with bit 3: gone), 2 short, 3 other report id) and
# reply bytes (up to the report's length)
def rl_op(op, second=False):
    return bytes([0x80 + (op - 2) % 6 if second else op])

general = bytes(range(256)) * 2 + bytes(7)
put("fuzz_ravelink_replies", "psd_match", rl_op(0) + b"\x00\x01\x02\x03\x04" + b"\x00\x01\x02\x03\x04\x00\x00\x00")
put("fuzz_ravelink_replies", "psd_other", rl_op(0) + b"\x00\x01\x02\x03\x04" + b"\x00\x09\x09\x09\x09\x00\x00\x00" * 3)
put("fuzz_ravelink_replies", "psd_short", rl_op(0) + b"\x00\x01\x02\x03\x04" + b"\x02\x00\x03\x05\x01\x02" * 3)
put("fuzz_ravelink_replies", "power", rl_op(1) + b"\x00" + bytes(4) + b"\x00\x10\x55\x00\x00\x00\x00\x00")
put("fuzz_ravelink_replies", "online", rl_op(2, True) + b"\x00" + bytes(4) + b"\x00\x01\x01\x00\x00\x00\x00\x00")
put("fuzz_ravelink_replies", "test_led", rl_op(3) + b"\x02" + bytes(4) + b"\x00" + general)
put("fuzz_ravelink_replies", "reset_led", rl_op(4, True) + b"\x05" + bytes(4) + b"\x00" + general)
put("fuzz_ravelink_replies", "config", rl_op(5) + b"\x00" + bytes(4) + b"\x00" + general)
put("fuzz_ravelink_replies", "gone", rl_op(3) + b"\x01" + bytes(4) + b"\x0b" * 3 + b"\x00" + general)
put("fuzz_ravelink_replies", "other_report", rl_op(4) + b"\x01" + bytes(4) + b"\x03\x07" + general)

# ---- single-instance stream: four piece sizes, then the bytes
put("fuzz_single_instance", "show", b"\x00\x03\x07\x0f" + b"CMD:show;")
put("fuzz_single_instance", "several", b"\x01\x02\x03\x04" + b"CMD:show;CMD:other;noise;;CMD:")
put("fuzz_single_instance", "unfinished", b"\x0f\x0f\x0f\x0f" + b"CMD:" + b"x" * 60)
put("fuzz_single_instance", "bytes", b"\x05\x00\x09\x02" + "CMD:é;\xff\xfe;CMD:\u00fc;".encode("utf-8") + b"\xef\xbb\xbfCMD:show;")

# ---- update packages: in a block, texts are the data stream's (byte length,
# UTF-16 big-endian), numbers big-endian
import hashlib
import lzma

def qstring(text):
    data = text.encode("utf-16-be")
    return struct.pack(">I", len(data)) + data

def update_block(entries, header="Tavro update package", count=None):
    out = qstring(header) + struct.pack(">i", len(entries) if count is None else count)
    for path, data, *size in entries:
        out += qstring(path) + struct.pack(">i", size[0] if size else len(data)) + struct.pack(">I", len(data)) + data
    return out

def update_package(block):
    lc, lp, pb, dict_size = 3, 0, 2, 4096
    stream = lzma.compress(block, format=lzma.FORMAT_RAW, filters=[
        {"id": lzma.FILTER_LZMA1, "dict_size": dict_size, "lc": lc, "lp": lp, "pb": pb, "preset": 0}])
    rest = bytes([(pb * 5 + lp) * 9 + lc]) + struct.pack("<I", dict_size) + struct.pack("<I", len(block)) + stream
    return b"\0" * 128 + hashlib.sha1(rest).digest() + rest

good = update_block([("Updater", b"\x7fELF..."), ("data/readme.txt", b"hello"), ("data/readme.txt", b"again")])
put("fuzz_update_package", "block_good", b"\x00" + good)
put("fuzz_update_package", "block_marker", b"\x02" + good)
put("fuzz_update_package", "block_escape", b"\x00" + update_block([("a.txt", b"a"), ("../out.txt", b"x")]))
put("fuzz_update_package", "block_size", b"\x00" + update_block([("a.txt", b"abc", 4)]))
put("fuzz_update_package", "block_count", b"\x00" + update_block([("a.txt", b"abc")], count=3))
put("fuzz_update_package", "block_file_then_folder", b"\x00" + update_block([("a", b"1"), ("a/b", b"2")]))
put("fuzz_update_package", "package_good", b"\x01" + update_package(good))
put("fuzz_update_package", "package_refresh", b"\x03" + update_package(good)[:-2])
put("fuzz_update_package", "package_short", b"\x01" + b"\0" * 150)

# ---- firmware files (see fuzz_firmware_file.cpp for the flag byte)
def firmware_long(flags, length, check, head=b""):
    return bytes([flags]) + struct.pack("<QI", length, check) + head

put("fuzz_firmware_file", "good", firmware_long(0x0C, 100, 0x12345678, b"\x16\x10\0\0\0\0\0\0" + bytes(range(200))))
put("fuzz_firmware_file", "longest_image", firmware_long(0x8C, 66936, 1))
put("fuzz_firmware_file", "image_too_long", firmware_long(0x8C, 66937, 1))
put("fuzz_firmware_file", "file_too_big", firmware_long(0x9C, 10, 1))
put("fuzz_firmware_file", "top_bit_length", firmware_long(0x8C, 1 << 63, 1))
put("fuzz_firmware_file", "wrong_kind", firmware_long(0x84, 10, 1, b"\x17\x10\0\0\0\0\0\0"))
put("fuzz_firmware_file", "outside", firmware_long(0x8D, 10, 1))
put("fuzz_firmware_file", "link", firmware_long(0x8E, 10, 1))
put("fuzz_firmware_file", "short_file", b"\x00\x16\x10\x00\x00\x00\x00\x00\x00abc")

# ---- content responder requests ("{host}" stands for the content host)
requests = {
    "get": "GET /local/Tavro/client.html HTTP/1.1\r\nHost: {host}\r\n\r\n",
    "get_css": "GET /local/Tavro/style.css?v=1 HTTP/1.1\r\nHost: {host}\r\nConnection: close\r\n\r\n",
    "pipelined": "GET /local/Tavro/client.html HTTP/1.1\r\nHost: {host}\r\n\r\n"
                 "GET /local/Tavro/missing.html HTTP/1.1\r\nHost: {host}\r\n\r\n",
    "relayed_post": "POST /api/up HTTP/1.1\r\nHost: {host}\r\nContent-Length: 5\r\n\r\nhello",
    "other_host": "GET /local/Tavro/client.html HTTP/1.1\r\nHost: elsewhere.invalid\r\n\r\n",
    "chunked": "POST /api/up HTTP/1.1\r\nHost: {host}\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
    "two_lengths": "POST /api/up HTTP/1.1\r\nHost: {host}\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab",
    "huge_length": "POST /api/up HTTP/1.1\r\nHost: {host}\r\nContent-Length: 99999999999\r\n\r\n",
    "absolute_target": "GET http://{host}/local/Tavro/client.html HTTP/1.1\r\nHost: {host}\r\n\r\n",
    "expect": "PUT /api/x HTTP/1.1\r\nHost: {host}\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\nok",
    "http10": "GET /local/Tavro/client.html HTTP/1.0\r\n\r\n",
    "half": "GET /local/Tav",
    "garbage": "\x16\x03\x01\x00\xa5\x01\x00\x00\xa1\x03\x03",
}
for name, text in requests.items():
    put("fuzz_content_request", name, text.encode("latin-1"))
