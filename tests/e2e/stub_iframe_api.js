// A stand-in for the video site's IFrame player API, served by the end-to-end scripts: the
// same calls and events with a fake clock behind them. Every video lasts window.__stubLength
// seconds (4 by default) and reports state 0 at its end; a video id starting with "err"
// reports error 150. Every call is recorded in window.__stubCalls, and window.__stubPause()
// pauses as the system would.
(function () {
  'use strict';
  var calls = (window.__stubCalls = []);
  function Player(el, opts) {
    var self = this;
    var target = document.getElementById(el);
    var frame = document.createElement('iframe');
    frame.id = el;
    if (target) target.replaceWith(frame);
    var ev = opts.events || {};
    var vid = opts.videoId || '';
    var t = 0;
    var state = -1;
    var muted = false;
    var timer = 0;
    var len = function () { return window.__stubLength || 4; };
    calls.push('new ' + JSON.stringify(opts.playerVars));
    function fire(name, data) {
      if (ev[name]) ev[name]({ data: data, target: self });
    }
    function setState(s) {
      state = window.__stubState = s;
      clearInterval(timer);
      if (s === 1) {
        timer = setInterval(function () {
          t += 0.25;
          if (t >= len()) { t = len(); setState(0); }
        }, 250);
      }
      fire('onStateChange', s);
    }
    function start(id, at, play) {
      vid = id;
      t = at || 0;
      state = -1;
      setTimeout(function () {
        if (id.indexOf('err') === 0) return fire('onError', 150);
        if (!play) return setState(5);
        setState(3);
        setTimeout(function () { setState(1); }, 100);
      }, 50);
    }
    this.loadVideoById = function (id, at) { calls.push('load ' + id + ' ' + at); start(id, at, true); };
    this.cueVideoById = function (id, at) { calls.push('cue ' + id + ' ' + at); start(id, at, false); };
    this.playVideo = function () { calls.push('play'); setState(1); };
    this.pauseVideo = function () { calls.push('pause'); setState(2); };
    this.stopVideo = function () { calls.push('stop'); t = 0; setState(5); };
    this.seekTo = function (to) { calls.push('seek ' + to); t = to; };
    this.setPlaybackRate = function (r) { calls.push('rate ' + r); };
    this.mute = function () { calls.push('mute'); muted = true; };
    this.unMute = function () { calls.push('unmute'); muted = false; };
    this.isMuted = function () { return muted; };
    this.setVolume = function (v) { calls.push('volume ' + v); };
    this.getCurrentTime = function () { return t; };
    this.getDuration = function () { return vid ? len() : 0; };
    this.getVideoLoadedFraction = function () { return 1; };
    this.getVideoData = function () { return { video_id: vid, title: 'Stub ' + vid, author: 'Stub channel' }; };
    this.getPlayerState = function () { return state; };
    window.__stubPause = function () { calls.push('system pause'); setState(2); };
    setTimeout(function () { fire('onReady'); }, 20);
  }
  window.YT = { Player: Player, loaded: 1 };
  if (typeof window.onYouTubeIframeAPIReady === 'function') window.onYouTubeIframeAPIReady();
})();
