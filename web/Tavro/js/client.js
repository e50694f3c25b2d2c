// Start page: lists the connected devices and keeps the list current.
(function () {
  'use strict';

  var FIELD_ORDER = ['DevicePath', 'Version', 'BluetoothVersion', 'Sn', 'ProfileCount',
                     'Battery', 'ConnectStatus', 'LastVersionNum'];

  function hasNative() {
    return typeof window.ClientRequest === 'function';
  }

  // Sends one script function call; onReply(text) on Success, onError(text)
  // on Failure. Returns false when the native functions are absent.
  function call(request, onReply, onError) {
    if (!hasNative()) {
      return false;
    }
    window.ClientRequest({
      request: typeof request === 'string' ? request : JSON.stringify(request),
      persistent: false,
      onSuccess: function (text) { if (onReply) { onReply(text); } },
      onFailure: function (code, text) { if (onError) { onError(text); } }
    });
    return true;
  }

  function showNotice(text) {
    var notice = document.getElementById('notice');
    notice.textContent = text || '';
    notice.hidden = !text;
  }

  function parseRecords(text) {
    var records;
    try {
      records = JSON.parse(text);
    } catch (e) {
      return null;
    }
    if (Array.isArray(records)) {
      return records;
    }
    // A map of records keyed by device is shown as its values.
    if (records && typeof records === 'object') {
      return Object.keys(records).map(function (key) { return records[key]; });
    }
    return null;
  }

  function orderedFields(record) {
    var keys = Object.keys(record);
    keys.sort(function (a, b) {
      var ia = FIELD_ORDER.indexOf(a), ib = FIELD_ORDER.indexOf(b);
      if (ia < 0) { ia = FIELD_ORDER.length; }
      if (ib < 0) { ib = FIELD_ORDER.length; }
      return ia - ib || (a < b ? -1 : a > b ? 1 : 0);
    });
    return keys;
  }

  // What a device is, by the key it is listed under (a record's "Version").
  var KIND_OF_KEY = { '05AC024F': 'Keyboard', '258A002E': '2.4 GHz receiver', '0C458075': 'HFD device' };
  var FIELD_LABELS = {
    DevicePath: 'Interface', BluetoothVersion: 'Bluetooth version', Sn: 'Serial number',
    ProfileCount: 'Profiles', Battery: 'Battery', ConnectStatus: 'Connection status',
    LastVersionNum: 'Last version number'
  };
  var MODEL_KEY = /^[A-Z0-9]{3}-[A-Z0-9]{3}-V\d/;
  var modelKinds = {}; // model key -> kind, once its document was read

  // A model's kind from its embedded settings document: "M..." documents
  // are a mouse's, "K..." a keyboard's.
  function kindOfDocument(text) {
    var version = /<configuration\b[^>]*\bVer="([A-Z])/.exec(text || '');
    if (!version) { return 'Device'; }
    return version[1] === 'M' ? 'Mouse' : version[1] === 'K' ? 'Keyboard' : 'Device';
  }

  // The card's title now; for a model whose document is not read yet,
  // `later(kind)` once it is.
  function kindOf(key, later) {
    var upper = String(key || '').toUpperCase();
    if (KIND_OF_KEY[upper]) { return KIND_OF_KEY[upper]; }
    if (MODEL_KEY.test(key)) {
      if (modelKinds[key]) { return modelKinds[key]; }
      call({ FuncName: 'GetLocalConf', Name: key }, function (text) {
        modelKinds[key] = kindOfDocument(text);
        later(modelKinds[key]);
      });
      return 'Device';
    }
    return /^[0-9A-F]{8}$/.test(upper) ? 'USB device' : 'Device';
  }

  // An interface path as the device-access library gives it
  // ("\\?\hid#vid_258a&pid_0012&mi_01&col02#..."), said briefly; any other
  // path as it is.
  function describePath(path) {
    var ids = /vid_([0-9a-f]{4})&pid_([0-9a-f]{4})(?:&mi_([0-9a-f]{2}))?(?:&col([0-9a-f]{2}))?/i.exec(path);
    if (!ids || path.indexOf('/') === 0) { return path; }
    var text = 'USB ' + ids[1].toUpperCase() + ':' + ids[2].toUpperCase();
    if (ids[3]) { text += ', interface ' + parseInt(ids[3], 16); }
    if (ids[4]) { text += ', collection ' + parseInt(ids[4], 16); }
    return text;
  }

  function deviceCard(record) {
    var card = document.createElement('article');
    card.className = 'device';
    var key = record && typeof record.Version === 'string' ? record.Version : '';

    var title = document.createElement('h2');
    title.textContent = kindOf(key, function (kind) { title.textContent = kind; });
    card.appendChild(title);

    // A record's "Version" holds the key the device is known by (such as
    // "05AC024F"), not a version number.
    var keyLine = document.createElement('div');
    keyLine.className = 'device-key';
    keyLine.textContent = key ? 'Device key ' + key : 'Device key unknown';
    card.appendChild(keyLine);

    var list = document.createElement('dl');
    if (record && typeof record === 'object') {
      orderedFields(record).forEach(function (name) {
        if (name === 'Version') { return; }
        var term = document.createElement('dt');
        term.textContent = FIELD_LABELS[name] || name;
        var value = document.createElement('dd');
        var v = record[name];
        var text = typeof v === 'string' ? v : JSON.stringify(v);
        if (name === 'DevicePath') {
          value.textContent = describePath(text);
          value.title = text; // the whole path on hover
        } else {
          value.textContent = text;
        }
        list.appendChild(term);
        list.appendChild(value);
      });
    }
    card.appendChild(list);
    return card;
  }

  function render(records) {
    var listNode = document.getElementById('device-list');
    while (listNode.firstChild) {
      listNode.removeChild(listNode.firstChild);
    }
    records.forEach(function (record) { listNode.appendChild(deviceCard(record)); });
    document.getElementById('device-count').textContent = records.length ? '(' + records.length + ')' : '';
    document.getElementById('empty').hidden = records.length > 0;
  }

  // A device file that the simulated device-access library refused lists
  // no devices; say why, as the log does.
  function showDeviceSourceProblem() {
    call({ FuncName: 'GetDeviceSourceProblem' }, function (text) {
      if (text) {
        showNotice('The simulated device file was refused, so no devices are listed from it: ' + text);
      }
    });
  }

  var loading = false;
  var again = false;

  function refresh() {
    if (loading) {
      again = true; // one more scan after this one
      return;
    }
    var button = document.getElementById('refresh');
    var done = function () {
      loading = false;
      button.disabled = false;
      if (again) {
        again = false;
        refresh();
      }
    };
    loading = true;
    button.disabled = true;
    var sent = call({ FuncName: 'GetDevicesList' }, function (text) {
      var records = parseRecords(text);
      if (records === null) {
        showNotice('The device list could not be read.');
        render([]);
      } else {
        showNotice('');
        render(records);
        showDeviceSourceProblem();
      }
      done();
    }, function (text) {
      showNotice('The device list is not available' + (text ? ': ' + text : '.'));
      render([]);
      done();
    });
    if (!sent) {
      showNotice('Native functions are not available, so no devices can be listed.');
      render([]);
      done();
    }
  }

  function setUpTitleBar() {
    document.getElementById('minimise').addEventListener('click', function () {
      call('{"FuncName":"MinisizeWindow"}');
    });
    document.getElementById('close').addEventListener('click', function () {
      call({ FuncName: 'CloseX' });
    });

    // Dragging the title bar moves the window; moves are sent at most once
    // a frame with the distance gathered since the last one.
    var bar = document.getElementById('titlebar');
    var last = null;
    var pending = { dx: 0, dy: 0 };
    var scheduled = false;

    function flush() {
      scheduled = false;
      if (pending.dx !== 0 || pending.dy !== 0) {
        call('MoveWindow:' + pending.dx + ',' + pending.dy + ',0,0');
        pending.dx = 0;
        pending.dy = 0;
      }
    }

    bar.addEventListener('mousedown', function (event) {
      if (event.button !== 0 || event.target.closest('.window-button')) {
        return;
      }
      last = { x: event.screenX, y: event.screenY };
      event.preventDefault();
    });
    window.addEventListener('mousemove', function (event) {
      if (!last) { return; }
      pending.dx += event.screenX - last.x;
      pending.dy += event.screenY - last.y;
      last = { x: event.screenX, y: event.screenY };
      if (!scheduled) {
        scheduled = true;
        window.requestAnimationFrame(flush);
      }
    });
    window.addEventListener('mouseup', function () {
      last = null;
    });
  }

  function start() {
    setUpTitleBar();
    document.getElementById('refresh').addEventListener('click', refresh);
    if (typeof window.setMessageCallback === 'function') {
      window.setMessageCallback('DevicesChanged', function () {
        refresh();
        return true;
      });
    }
    refresh();
  }

  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', start);
  } else {
    start();
  }
})();
