// Runs while the page is still being read: asks the store's state at once, so
// the reply is there when the page's script first draws and the first picture
// is already the right screen. The script reads it through the command client.
'use strict';
(function () {
  var channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.zuvi;
  if (channel) window.zuviFirstStatus = channel.postMessage(JSON.stringify({ cmd: 'vault_status', args: {} }));
})();
