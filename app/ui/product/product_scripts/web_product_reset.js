// Ends a web-product fetch that may still run, before a new one starts.
(function () {
  'use strict';
  var state = window.__kovraWebProduct;
  if (state && state.controller) {
    try { state.controller.abort(); } catch (e) {}
  }
  window.__kovraWebProduct = undefined;
})();
