(function () {
  var s = document.createElement('style');
  s.textContent = 'html,body{overscroll-behavior:none;overflow:hidden}';
  (document.head || document.documentElement).appendChild(s);
})();
