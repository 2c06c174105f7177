// How far the web-product fetch has come, as one JSON text of at most
// __ANSWER_LIMIT__ characters (null when longer, or without the capture
// script's answer): {product_id, status, results}; "not_ready" while no
// fetch was started here or the page has not finished loading.
(function () {
  'use strict';
  var capture = window.__kovraCapture;
  if (!capture || typeof capture.answer !== 'function') return null;
  var state = window.__kovraWebProduct;
  if (!state || document.readyState === 'loading') {
    return capture.answer({ product_id: '', status: 'not_ready', results: {} }, __ANSWER_LIMIT__);
  }
  return capture.answer({ product_id: state.product_id, status: state.status, results: state.results },
                        __ANSWER_LIMIT__);
})();
