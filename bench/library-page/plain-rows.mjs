// The floor for scrolling the library page: plain rows of the same size and much the same
// markup as the library's rows (a thumbnail box, three lines of text, two icon buttons), all in
// the page from the start, in a scrolling box where the program's box stands. Scrolled the
// same way as the program's list, they show what this WebKit draws under this display.

/**
 * The scroll the page figures come from, as the text of a function taking the scrolling box and
 * answering a promise of { frames, median, p95 }: 40 px a frame, 120 frames or to the end.
 */
export const scrollSteps = `(el) => new Promise((done) => {
  el.scrollTop = 0;
  const gaps = [];
  let last = 0, frames = 0;
  const step = (t) => {
    if (last) gaps.push(t - last);
    last = t;
    el.scrollTop += 40;
    if (++frames < 120 && el.scrollTop + el.clientHeight < el.scrollHeight - 1) requestAnimationFrame(step);
    else {
      gaps.sort((a, b) => a - b);
      done({ frames: gaps.length, median: gaps[Math.floor(gaps.length / 2)], p95: gaps[Math.floor(gaps.length * 0.95)] });
    }
  };
  requestAnimationFrame(step);
})`;

const ICON = '<svg width="18" height="18" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.9" stroke-linecap="round" stroke-linejoin="round"><path d="M7 4v16l13-8z"/></svg>';

/** The script of the plain page: `plainRows.run(report, { rect, counts, path })`. */
export const plainRowsScript = `var plainRows = {
  row(i, path) {
    const list = i % 3 === 0;
    return '<div class="row" tabindex="0" role="button"><span class="thumb">${ICON}' + (list ? '<span class="badge">' + (i % 500) + '</span>' : '') +
      '</span><span class="txt"><span class="nm">' + (list ? 'Playlist ' + i + ' 밤편지' : 'Clip ' + i + ' Live at Wembley') +
      '</span><span class="sub">' + (list ? '재생목록' : '영상') + '&nbsp;· ' + (list ? 'Some Channel' : 'Artist - Topic') +
      (path ? '&nbsp;· 📁 Folder ' + (i % 25) : '') + '</span><span class="stat"></span></span>' +
      '<button type="button" class="icon-btn">${ICON}</button><button type="button" class="icon-btn">${ICON}</button></div>';
  },
  async run(report, { rect, counts, path }) {
    const css = document.createElement('style');
    css.textContent = \`
      body { margin: 0; font: 15px/1.45 system-ui, sans-serif; background: #f6f6f8; color: #1b1b1f; }
      .box { position: fixed; overflow-y: auto; }
      .content { max-width: 1100px; padding: 4px 16px 24px; }
      .row { display: flex; align-items: center; gap: 12px; padding: 6px; border-radius: 10px; cursor: pointer; outline: none; }
      .thumb { position: relative; flex: none; width: 104px; aspect-ratio: 16 / 9; border-radius: 8px; overflow: hidden;
        background: #e4e4ea; display: grid; place-items: center; color: #77777f; }
      .badge { position: absolute; top: 0; right: 0; bottom: 0; width: 38%; display: grid; place-items: center;
        background: #0000009e; color: #fff; font-size: 0.8rem; font-weight: 800; }
      .txt { flex: 1; min-width: 0; display: flex; flex-direction: column; gap: 1px; }
      .nm { font-weight: 650; display: -webkit-box; -webkit-line-clamp: 2; -webkit-box-orient: vertical; overflow: hidden; }
      .sub, .stat { font-size: 0.8rem; color: #77777f; white-space: nowrap; overflow: hidden; text-overflow: ellipsis; }
      .icon-btn { display: inline-flex; align-items: center; justify-content: center; width: 34px; height: 34px; flex: none;
        border: 0; background: none; color: inherit; border-radius: 50%; }\`;
    document.head.append(css);
    const out = {};
    for (const n of counts) {
      const box = document.createElement('div');
      box.className = 'box';
      Object.assign(box.style, { left: rect.x + 'px', top: rect.y + 'px', width: rect.width + 'px', height: rect.height + 'px' });
      const parts = [];
      for (let i = 0; i < n; i++) parts.push(this.row(i, path && n > 1000));
      box.innerHTML = '<div class="content">' + parts.join('') + '</div>';
      document.body.append(box);
      await new Promise((r) => setTimeout(r, 1500));
      out[n] = { ...(await (${scrollSteps})(box)), drawn: n };
      box.remove();
    }
    report(out);
  },
};`;
