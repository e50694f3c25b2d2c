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

  function deviceCard(record, index) {
    var card = document.createElement('article');
    card.className = 'device';

    var title = document.createElement('h2');
    title.textContent = 'Device ' + (index + 1);
    card.appendChild(title);

    // A record's "Version" holds the key the device is known by (such as
    // "05AC024F"), not a version number.
    var key = document.createElement('div');
    key.className = 'device-key';
    key.textContent = record && record.Version ? 'Device key ' + record.Version : 'Device key unknown';
    card.appendChild(key);

    var list = document.createElement('dl');
    if (record && typeof record === 'object') {
      orderedFields(record).forEach(function (key) {
        if (key === 'Version') { return; }
        var term = document.createElement('dt');
        term.textContent = key;
        var value = document.createElement('dd');
        var v = record[key];
        value.textContent = typeof v === 'string' ? v : JSON.stringify(v);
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
    records.forEach(function (record, i) { listNode.appendChild(deviceCard(record, i)); });
    document.getElementById('device-count').textContent = records.length ? '(' + records.length + ')' : '';
    document.getElementById('empty').hidden = records.length > 0;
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
