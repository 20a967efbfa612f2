// Routes the page's fetch and XMLHttpRequest calls to the program's internal paths over the web
// channel instead of the network. Only the top document of the service's origin sends the
// window's token; every other document's internal requests are refused here with 403.
(function () {
  'use strict';
  const config = RD_CONFIG;
  const trusted = window.top === window && location.origin === config.origin;
  const token = trusted ? config.token : '';
  const refused = { status: 403, mimeType: '', body: '' };
  let bridge = null;
  let waiting = [];

  if (trusted && typeof qt !== 'undefined' && qt.webChannelTransport && typeof QWebChannel === 'function') {
    new QWebChannel(qt.webChannelTransport, function (channel) {
      bridge = channel.objects[config.object] || null;
      const queued = waiting;
      waiting = null;
      queued.forEach(function (go) { go(); });
    });
  } else {
    waiting = null;
  }

  function claimed(url) {
    if (config.host && url.hostname.toLowerCase() === config.host)
      return true;
    if (!config.segment)
      return false;
    const first = url.pathname.split('/').filter(function (part) { return part !== ''; })[0];
    return first === config.segment;
  }

  function toBase64(bytes) {
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000)
      text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return btoa(text);
  }

  function fromBase64(text) {
    const raw = atob(text || '');
    const bytes = new Uint8Array(raw.length);
    for (let i = 0; i < raw.length; ++i)
      bytes[i] = raw.charCodeAt(i);
    return bytes;
  }

  function ask(method, url, contentType, bytes) {
    return new Promise(function (resolve) {
      if (bytes.length > config.maxBody)
        return resolve({ status: 413, mimeType: '', body: '' });
      const go = function () {
        if (!bridge)
          return resolve(refused);
        bridge.request(token, method, url.href, contentType, toBase64(bytes), resolve);
      };
      if (waiting)
        waiting.push(go);
      else
        go();
    });
  }

  function answerRequest(request) {
    return request.arrayBuffer().then(function (buffer) {
      return ask(request.method, new URL(request.url), request.headers.get('Content-Type') || '',
                 new Uint8Array(buffer));
    });
  }

  const originalFetch = window.fetch;
  window.fetch = function (input, init) {
    let request;
    try {
      request = new Request(input, init);
    } catch (error) {
      return Promise.reject(error);
    }
    if (!claimed(new URL(request.url)))
      return originalFetch.apply(this, arguments);
    return answerRequest(request).then(function (answer) {
      if (!answer.status)
        throw new TypeError('Failed to fetch');
      const empty = [101, 204, 205, 304].indexOf(answer.status) >= 0;
      return new Response(empty ? null : fromBase64(answer.body),
                          { status: answer.status, headers: { 'Content-Type': answer.mimeType } });
    });
  };

  const OriginalRequest = window.XMLHttpRequest;
  function InternalXMLHttpRequest() {
    const xhr = new OriginalRequest();
    const open = xhr.open, setHeader = xhr.setRequestHeader, send = xhr.send;
    let target = null, method = 'GET', headers = {};
    xhr.open = function (verb, address) {
      const url = new URL(address, document.baseURI);
      if (!claimed(url)) {
        target = null;
        return open.apply(xhr, arguments);
      }
      target = url;
      method = String(verb).toUpperCase();
      headers = {};
      define('readyState', 1);
    };
    xhr.setRequestHeader = function (name, value) {
      if (!target)
        return setHeader.apply(xhr, arguments);
      headers[name] = value;
    };
    function define(name, value) {
      Object.defineProperty(xhr, name, { value: value, configurable: true });
    }
    function fire(name) {
      xhr.dispatchEvent(name === 'readystatechange' ? new Event(name) : new ProgressEvent(name));
    }
    xhr.send = function (body) {
      if (!target)
        return send.apply(xhr, arguments);
      const withBody = method !== 'GET' && method !== 'HEAD';
      const request = new Request(target.href, { method: method, headers: headers, body: withBody ? body : undefined });
      answerRequest(request).then(function (answer) {
        const bytes = fromBase64(answer.body);
        const text = new TextDecoder().decode(bytes);
        define('status', answer.status);
        define('statusText', '');
        define('responseURL', target.href);
        define('responseText', text);
        let response = text;
        if (xhr.responseType === 'json') {
          try { response = JSON.parse(text); } catch (error) { response = null; }
        } else if (xhr.responseType === 'arraybuffer') {
          response = bytes.buffer;
        }
        define('response', response);
        xhr.getResponseHeader = function (name) {
          return String(name).toLowerCase() === 'content-type' && answer.mimeType ? answer.mimeType : null;
        };
        xhr.getAllResponseHeaders = function () {
          return answer.mimeType ? 'content-type: ' + answer.mimeType + '\r\n' : '';
        };
        define('readyState', 4);
        fire('readystatechange');
        fire(answer.status ? 'load' : 'error');
        fire('loadend');
      });
    };
    return xhr;
  }
  InternalXMLHttpRequest.prototype = OriginalRequest.prototype;
  window.XMLHttpRequest = InternalXMLHttpRequest;
})();
