// The game's side of the shell tests: the menu's shortcuts and editing commands, full screen,
// visibility and the quit handshake. It reports what it sees as log messages "R <key> <json>",
// which the tests read from the shell's standard output:
//   load   {href, size, reloaded}    once per load
//   cmd    "<word>"                   every command word the shell sends
//   key    "<ctrl+shift+alt+key>"     every key press that reaches the page
//   value  {id, value}                every change of a text field's value
//   focus  "<id>" or "body"           where the keyboard focus went in the page
//   size   [innerWidth, innerHeight]  after the view's size settles
// Parameters (KAVO_START_QUERY):
//   flush=now|none|<ms>  answer "flushSave" at once (the default), never, or after <ms>
//   tag=<text>           the save sent in answer is {"tag": <text>}
//   quitAgain=1          after answering "flushSave", ask to quit again
//   quitOn=<word>        receiving this command word, ask to quit (a game's own Quit button)
//   reloadOnPause=1      the first "pause" reloads the page, which then stays silent: it posts
//                        no "ready", so only the shell's end-of-load rule can pause it
(function () {
  'use strict';
  var params = new URLSearchParams(location.search);

  function post(message) { window.KavoNative.post(message); }
  function report(key, value) {
    post({ cmd: 'log', msg: 'R ' + key + ' ' + JSON.stringify(value) });
  }

  var reloaded = params.get('reloaded') === '1';
  var paused = false;

  function answerFlush() {
    var save = { tag: params.get('tag') || 'flushed' };
    post({ cmd: 'save', json: save });
    if (params.get('quitAgain') === '1') post({ cmd: 'quit' });
  }

  window.KavoGame = {
    command: function (word) {
      report('cmd', word);
      if (word === params.get('quitOn')) post({ cmd: 'quit' });
      if (word === 'flushSave') {
        var flush = params.get('flush') || 'now';
        if (flush === 'now') answerFlush();
        else if (flush !== 'none') setTimeout(answerFlush, Number(flush));
      }
      if (word === 'pause' && !paused && !reloaded && params.get('reloadOnPause') === '1') {
        paused = true;
        params.set('reloaded', '1');
        location.replace(location.pathname + '?' + params.toString());
      }
    }
  };

  window.addEventListener('keydown', function (e) {
    var name = (e.ctrlKey ? 'ctrl+' : '') + (e.shiftKey ? 'shift+' : '') +
               (e.altKey ? 'alt+' : '') + e.key;
    report('key', name);
    if (e.key === 'Escape' && document.activeElement) document.activeElement.blur();
  }, true);

  document.addEventListener('input', function (e) {
    report('value', { id: e.target.id, value: e.target.value });
  }, true);
  document.addEventListener('focusin', function (e) { report('focus', e.target.id); }, true);
  document.addEventListener('focusout', function (e) {
    if (!e.relatedTarget) report('focus', 'body');
  }, true);

  var resizeTimer = null;
  window.addEventListener('resize', function () {
    clearTimeout(resizeTimer);
    resizeTimer = setTimeout(function () {
      report('size', [window.innerWidth, window.innerHeight]);
    }, 400);
  });

  report('load', { href: location.href, size: [window.innerWidth, window.innerHeight],
                   reloaded: reloaded });
  if (!reloaded) {
    document.getElementById('a').focus();
    post({ cmd: 'ready' });
  }
})();
