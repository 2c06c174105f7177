// The page snapshot of the current product page, as one JSON text of at
// most __ANSWER_LIMIT__ characters (null when longer):
// {url, title, interaction_required, payloads, dom}. "payloads" are the
// answers the capture script recorded; "dom" holds the product id and
// title the page shows and, per kind, the media addresses found in the
// document, which the engine uses where no recorded answer gives them.
(function () {
  'use strict';
  var PRODUCT_ID = /^\d{5,30}$/;
  var DETAIL_PICTURES = '/aweme/v2/shop/promotion/pack/detail/';

  function visible(element) {
    try {
      if (!element.getClientRects().length) return false;
      var style = window.getComputedStyle(element);
      return style.visibility !== 'hidden' && style.display !== 'none' && style.opacity !== '0';
    } catch (e) {
      return false;
    }
  }

  // A sign-in or verification that the user has to finish in the window.
  function interactionRequired() {
    var path = location.pathname.toLowerCase();
    if (/(^|\/)(login|passport|verify|verification|captcha)(\/|$|\.)/.test(path)) return true;
    var selectors = [
      '#captcha_container', '#captcha-verify-image', '.captcha_verify_container', '[id^="captcha"]',
      '[class*="captcha" i]', '[class*="verify-bar" i]', '[class*="secsdk" i]', '[class*="login-mask" i]',
      '[class*="login-modal" i]', '[id*="login-panel" i]', '[id*="login-pannel" i]'
    ];
    var nodes = document.querySelectorAll(selectors.join(','));
    for (var i = 0; i < nodes.length; i++) {
      if (visible(nodes[i])) return true;
    }
    return false;
  }

  function productId() {
    try {
      var url = new URL(location.href);
      var keys = ['product_id', 'promotion_id', 'item_id', 'id'];
      for (var i = 0; i < keys.length; i++) {
        var value = url.searchParams.get(keys[i]);
        if (value && PRODUCT_ID.test(value)) return value;
      }
      var match = /\/(?:product|goods|promotion)\/(\d{5,30})(?:\/|$)/i.exec(url.pathname);
      if (match) return match[1];
    } catch (e) {}
    var marked = document.querySelector('[data-product-id]');
    var id = marked ? marked.getAttribute('data-product-id') : '';
    return id && PRODUCT_ID.test(id) ? id : '';
  }

  function title() {
    var meta = document.querySelector('meta[property="og:title"]');
    var text = meta ? meta.getAttribute('content') : '';
    if (!text) {
      var heading = document.querySelector('h1');
      text = heading ? heading.textContent : '';
    }
    return (text || document.title || '').trim().slice(0, 500);
  }

  function absolute(address) {
    try {
      var url = new URL(address, location.href);
      return url.protocol === 'https:' ? url.href : '';
    } catch (e) {
      return '';
    }
  }

  function addUrl(list, address) {
    var url = absolute(address);
    if (url && list.indexOf(url) < 0 && list.length < 300) list.push(url);
  }

  function imagesIn(containers) {
    var urls = [];
    containers.forEach(function (container) {
      var images = container.tagName === 'IMG' ? [container] : container.querySelectorAll('img, source');
      Array.prototype.forEach.call(images, function (image) {
        addUrl(urls, image.getAttribute('data-src') || image.currentSrc || image.getAttribute('src') || '');
        var set = image.getAttribute('srcset');
        if (set) addUrl(urls, set.split(',')[0].trim().split(/\s+/)[0]);
      });
      var background = window.getComputedStyle(container).backgroundImage;
      var match = background && /url\(["']?([^"')]+)["']?\)/.exec(background);
      if (match) addUrl(urls, match[1]);
    });
    return urls;
  }

  // The innermost elements whose class or id names the kind, so that one
  // kind's container does not take the pictures of another kind inside it.
  function containers(pattern) {
    var found = [];
    Array.prototype.forEach.call(document.querySelectorAll('[class], [id]'), function (element) {
      // Plain concatenation: the page may have replaced String.
      var name = (element.getAttribute('class') || '') + ' ' + (element.id || '');
      if (pattern.test(name)) found.push(element);
    });
    return found.filter(function (element) {
      return !found.some(function (other) { return other !== element && element.contains(other); });
    });
  }

  function videos() {
    var urls = [];
    Array.prototype.forEach.call(document.querySelectorAll('video'), function (video) {
      addUrl(urls, video.currentSrc || video.getAttribute('src') || '');
      Array.prototype.forEach.call(video.querySelectorAll('source'), function (source) {
        addUrl(urls, source.getAttribute('src') || '');
      });
    });
    return urls;
  }

  var capture = window.__kovraCapture;
  var payloads = capture && Array.isArray(capture.packets) ? capture.packets.slice() : [];
  var productAnswer = payloads.some(function (packet) {
    return packet && packet.data && typeof packet.data === 'object' && 'promotion_h5' in packet.data;
  });
  var detailAnswer = payloads.some(function (packet) {
    return packet && typeof packet.request_url === 'string' && packet.request_url.indexOf(DETAIL_PICTURES) >= 0;
  });

  var dom = { productId: productId(), title: title() };
  // The document's pictures stand in only for what no recorded answer gives.
  if (!productAnswer) {
    dom.main = imagesIn(containers(/main-?img|head-?figure|swiper|carousel|gallery/i));
    dom.video = videos();
  }
  if (!detailAnswer) dom.detail = imagesIn(containers(/detail-?(img|pic|image)|graphic-?detail|desc-?img/i));
  dom.sku = imagesIn(containers(/sku/i));
  dom.review = imagesIn(containers(/comment|review|buyer-?show/i));

  // Through the capture script's answer, which refuses an over-long text
  // before it leaves the page; without it there is no snapshot.
  if (!capture || typeof capture.answer !== 'function') return null;
  return capture.answer({
    url: location.href,
    title: document.title || '',
    interaction_required: interactionRequired(),
    payloads: payloads,
    dom: dom
  }, __ANSWER_LIMIT__);
})();
