// Records the JSON answers that a product page receives, from the creation
// of its document on, so that the snapshot script can hand them over as
// "__kovraResponse" packets. Runs in the page's main world before the
// page's own scripts; never changes what the page sees of an answer.
//
// It also gives the host's scripts, which run later beside the page's own,
// the one way they hand an answer back: store.answer(value, limit), the
// JSON text of a value, or null when that text is longer than `limit`
// characters. It uses the JSON and string functions as they are now, before
// any page script can replace them, so a page cannot make an answer
// arbitrarily large on its way to the host.
(function () {
  'use strict';
  if (window.__kovraCapture) return;

  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var toText = String;
  var codeUnitAt = Function.prototype.call.bind(String.prototype.charCodeAt);

  // The engine reads the first 100 entries of a snapshot's payloads and the
  // web-product phase appends one more, so the page keeps fewer.
  var MAX_PACKETS = 80;
  var MAX_BODY = 4000000;
  var MAX_TOTAL = 12000000;
  var PRODUCT_ANSWER = /product|promotion|goods|detail|sku|comment|shop/i;
  var PRODUCT_ID = /^\d{5,30}$/;
  var ID_KEYS = ['product_id', 'product_ids', 'productId', 'promotion_id', 'id', 'ids'];

  // Whether `text` has more than `limit` characters (code points); a pair
  // of surrogates is one character, a lone one is one too.
  function longerThan(text, limit) {
    var units = text.length;
    if (units <= limit) return false;
    if (units > 2 * limit) return true;
    var count = 0;
    for (var i = 0; i < units; i++) {
      var unit = codeUnitAt(text, i);
      if (unit >= 0xDC00 && unit <= 0xDFFF && i > 0) {
        var previous = codeUnitAt(text, i - 1);
        if (previous >= 0xD800 && previous <= 0xDBFF) continue;
      }
      if (++count > limit) return true;
    }
    return false;
  }

  function answer(value, limit) {
    var text;
    try {
      text = stringify(value);
    } catch (e) {
      return null;
    }
    if (typeof text !== 'string' || longerThan(text, limit)) return null;
    return text;
  }

  var store = { packets: [], total: 0 };
  try {
    // Neither the store on the window nor its answer function can be
    // replaced by the page.
    Object.defineProperty(store, 'answer', { value: answer, enumerable: false });
    Object.defineProperty(window, '__kovraCapture', { value: store, enumerable: false });
  } catch (e) {
    return;
  }

  function addIds(ids, value) {
    if (value === undefined || value === null) return;
    if (Array.isArray(value)) {
      value.forEach(function (item) { addIds(ids, item); });
      return;
    }
    toText(value).split(',').forEach(function (part) {
      part = part.trim();
      if (PRODUCT_ID.test(part) && ids.indexOf(part) < 0) ids.push(part);
    });
  }

  // The product ids a request was made for: from its query, and from a form
  // or JSON body.
  function productIds(address, body) {
    var ids = [];
    try {
      var query = new URL(address).searchParams;
      ID_KEYS.forEach(function (key) { query.getAll(key).forEach(function (v) { addIds(ids, v); }); });
    } catch (e) {}
    if (typeof body === 'string' && body) {
      try {
        var parsed = parse(body);
        if (parsed && typeof parsed === 'object') ID_KEYS.forEach(function (key) { addIds(ids, parsed[key]); });
      } catch (e) {
        try {
          var form = new URLSearchParams(body);
          ID_KEYS.forEach(function (key) { form.getAll(key).forEach(function (v) { addIds(ids, v); }); });
        } catch (e2) {}
      }
    }
    return ids;
  }

  function record(address, text, body) {
    try {
      if (typeof text !== 'string' || !text || text.length > MAX_BODY) return;
      if (store.total + text.length > MAX_TOTAL) return;
      var first = text.trim().charAt(0);
      if (first !== '{' && first !== '[') return;
      var data = parse(text);
      if (!data || typeof data !== 'object') return;
      var absolute = new URL(address, location.href).href;
      var packet = { __kovraResponse: true, request_url: absolute, data: data };
      var ids = productIds(absolute, body);
      if (ids.length) packet.product_ids = ids;
      var packets = store.packets;
      if (packets.length >= MAX_PACKETS) {
        // Make room by dropping the oldest answer that is no product data.
        var drop = -1;
        for (var i = 0; i < packets.length; i++) {
          if (!PRODUCT_ANSWER.test(packets[i].request_url)) { drop = i; break; }
        }
        if (drop < 0) return;
        store.total -= packets[drop].__kovraSize;
        packets.splice(drop, 1);
      }
      Object.defineProperty(packet, '__kovraSize', { value: text.length, enumerable: false });
      store.total += text.length;
      packets.push(packet);
    } catch (e) {}
  }

  var originalFetch = window.fetch;
  if (typeof originalFetch === 'function') {
    window.fetch = function (input, init) {
      var address = '';
      var body = '';
      try {
        address = typeof input === 'string' ? input : (input && input.url) || toText(input);
        if (init && typeof init.body === 'string') body = init.body;
      } catch (e) {}
      var answer = originalFetch.apply(this, arguments);
      try {
        answer.then(function (response) {
          try {
            response.clone().text().then(function (text) { record(response.url || address, text, body); },
                                         function () {});
          } catch (e) {}
        }, function () {});
      } catch (e) {}
      return answer;
    };
  }

  var proto = window.XMLHttpRequest && window.XMLHttpRequest.prototype;
  if (proto) {
    var originalOpen = proto.open;
    var originalSend = proto.send;
    proto.open = function (method, address) {
      try { this.__kovraAddress = toText(address); } catch (e) {}
      return originalOpen.apply(this, arguments);
    };
    proto.send = function (body) {
      var request = this;
      var sent = typeof body === 'string' ? body : '';
      try {
        request.addEventListener('load', function () {
          try {
            var text = null;
            if (request.responseType === '' || request.responseType === 'text') {
              text = request.responseText;
            } else if (request.responseType === 'json' && request.response) {
              text = stringify(request.response);
            }
            record(request.responseURL || request.__kovraAddress, text, sent);
          } catch (e) {}
        });
      } catch (e) {}
      return originalSend.apply(this, arguments);
    };
  }
})();
