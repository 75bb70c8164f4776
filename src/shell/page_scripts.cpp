/*
 * Holds three JavaScript snippets that take over link clicks, dialogs and window dragging in the
 * page and pass them to the native side through window.__QLR__.invoke. Each looks the bridge up
 * when an event or call arrives, not at load. Failed link, alert and drag calls are swallowed,
 * while a failed confirm reaches its caller.
 */
#include "shell/page_scripts.hpp"

namespace qlr::shell {

// Links with other schemes, such as file:, return before preventDefault and so keep the web view's
// own handling.
const std::string_view kLinkOpenerScript = R"JS((function () {
  window.addEventListener('click', function (e) {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    var a = null;
    var path = e.composedPath();
    for (var i = 0; i < path.length; i++) {
      if (path[i] && path[i].tagName === 'A') { a = path[i]; break; }
    }
    if (!a || !a.href) return;
    if (!(a.target === '_blank' || e.ctrlKey || e.shiftKey)) return;
    var url;
    try { url = new URL(a.href); } catch (err) { return; }
    if (['http:', 'https:', 'mailto:', 'tel:'].indexOf(url.protocol) < 0) return;
    e.preventDefault();
    window.__QLR__.invoke('plugin:opener|open_url', { url: url.toString() }).catch(function () {});
  });
})();)JS";

// The replaced confirm returns a promise, so page code must await it: the bare promise is truthy
// even after Cancel.
const std::string_view kDialogRoutingScript = R"JS((function () {
  window.alert = function (message) {
    window.__QLR__.invoke('plugin:dialog|message', { message: String(message) }).catch(function () {});
  };
  window.confirm = function (message) {
    return window.__QLR__
      .invoke('plugin:dialog|message', { message: String(message), buttons: 'OkCancel' })
      .then(function (answer) { return answer === 'Ok'; });
  };
})();)JS";

// Here detail counts quick successive presses: the second toggles maximize, any other starts a
// drag.
const std::string_view kDragRegionScript = R"JS((function () {
  var clickable = 'a,button,input,select,textarea,label,summary,[role="button"],[contenteditable=""],[contenteditable="true"]';
  document.addEventListener('mousedown', function (e) {
    if (e.button !== 0 || !(e.target instanceof Element)) return;
    var region = e.target.closest('[data-drag-region]');
    if (!region) return;
    var hit = e.target.closest(clickable);
    if (hit && region.contains(hit)) return;
    e.preventDefault();
    var cmd = e.detail === 2 ? 'internal_toggle_maximize' : 'start_dragging';
    window.__QLR__.invoke('plugin:window|' + cmd, { label: 'main' }).catch(function () {});
  });
})();)JS";

}  // namespace qlr::shell
