// Fetches one product's SKU data and buyer reviews through the platform's
// main web site, signed in as the browser is. The host fills in the options
// ({"id": product id, "kinds": ["sku", "review"] or fewer}) and
// reads the progress with the state script: window.__kovraWebProduct holds
// {product_id, status, results}, status "working" until every wanted answer
// is in ("done"), or "auth" when the site asks for sign-in or verification,
// or "error" when a request failed.
(function () {
  'use strict';
  var options = __OPTIONS__;
  var ENDPOINTS = {
    sku: { result: 'sku', path: '/aweme/v1/web/ecom/product/sku/', extra: '' },
    review: { result: 'comments', path: '/aweme/v1/web/ecom/product/comment/', extra: '&cursor=0&count=20' }
  };
  var SIGN_IN = /login|passport|verify|captcha|登录|验证/i;

  var state = { product_id: String(options.id), status: 'working', results: {}, controller: null };
  try { state.controller = new AbortController(); } catch (e) {}
  window.__kovraWebProduct = state;

  var wanted = [];
  options.kinds.forEach(function (kind) {
    if (ENDPOINTS[kind] && wanted.indexOf(kind) < 0) wanted.push(kind);
  });
  var pending = wanted.length;
  if (!pending) {
    state.status = 'done';
    return;
  }

  function settle(status) {
    if (window.__kovraWebProduct !== state) return;  // reset or replaced meanwhile
    if (status === 'auth' || state.status === 'auth') {
      state.status = 'auth';
    } else if (status === 'error' || state.status === 'error') {
      state.status = 'error';
    }
    pending -= 1;
    if (pending === 0 && state.status === 'working') state.status = 'done';
  }

  wanted.forEach(function (kind) {
    var endpoint = ENDPOINTS[kind];
    var address = endpoint.path + '?product_id=' + encodeURIComponent(state.product_id) + endpoint.extra;
    fetch(address, {
      credentials: 'include',
      headers: { Accept: 'application/json' },
      signal: state.controller ? state.controller.signal : undefined
    }).then(function (response) {
      if (response.status === 401 || response.status === 403 || SIGN_IN.test(new URL(response.url).pathname)) {
        settle('auth');
        return null;
      }
      return response.text().then(function (text) {
        var answer;
        try {
          answer = JSON.parse(text);
        } catch (e) {
          settle('error');
          return;
        }
        if (!answer || typeof answer !== 'object') {
          settle('error');
          return;
        }
        var code = answer.status_code;
        if (code !== undefined && code !== 0) {
          settle(SIGN_IN.test(String(answer.status_msg || answer.message || '')) ? 'auth' : 'error');
          return;
        }
        if (window.__kovraWebProduct === state) state.results[endpoint.result] = answer;
        settle('ok');
      });
    }).catch(function () {
      settle('error');
    });
  });
})();
