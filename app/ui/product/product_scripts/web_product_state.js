// How far the web-product fetch has come, as one JSON text:
// {product_id, status, results}; "not_ready" while no fetch was started
// here or the page has not finished loading.
(function () {
  'use strict';
  var state = window.__kovraWebProduct;
  if (!state || document.readyState === 'loading') {
    return JSON.stringify({ product_id: '', status: 'not_ready', results: {} });
  }
  return JSON.stringify({ product_id: state.product_id, status: state.status, results: state.results });
})();
