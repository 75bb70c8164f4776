// A generated library file in the program's line form, for start-up figures: 25 folders and
// 250 items at the top level, the rest of the nodes inside the folders (a few sub-folders).
import { createHash } from 'node:crypto';

const ALPHABET = '0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz';
// Strictly increasing valid rank keys: two digits of the position and a non-zero last one.
const rank = (i) => ALPHABET[Math.floor(i / 62) % 62] + ALPHABET[i % 62] + 'V';
const idOf = (n) => {
  const h = createHash('sha1').update(`node ${n}`).digest('hex');
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-4${h.slice(13, 16)}-${h.slice(16, 20)}-${h.slice(20, 32)}`;
};
const vid = (n) => createHash('md5').update(`v ${n}`).digest('base64url').slice(0, 11);

export function libraryText(total = 10_000) {
  const lines = [];
  let made = 0;
  const item = (parent, i) => {
    const n = made++;
    const id = idOf(n);
    if (n % 3 === 0) {
      const listId = `PL${vid(n)}${vid(n + 1)}`;
      lines.push({ id, parent, rank: rank(i), kind: 'playlist', name: `Playlist ${n} 밤편지`, listId,
        url: `https://www.youtube.com/playlist?list=${listId}`, author: 'Some Channel', count: n % 500,
        thumb: `https://i.ytimg.com/vi/${vid(n)}/hqdefault.jpg`, addedAt: 1700000000000 + n });
    } else {
      const videoId = vid(n);
      lines.push({ id, parent, rank: rank(i), kind: 'clip', name: `Clip ${n} Live at Wembley`, videoId,
        url: `https://www.youtube.com/watch?v=${videoId}`, author: 'Artist - Topic',
        thumb: `https://i.ytimg.com/vi/${videoId}/mqdefault.jpg`, addedAt: 1700000000000 + n });
    }
  };
  const folder = (parent, i) => {
    const id = idOf(made++);
    lines.push({ id, parent, rank: rank(i), kind: 'folder', name: `Folder ${made}` });
    return id;
  };
  const tops = [];
  for (let f = 0; f < 25; f++) tops.push(folder(null, f));
  for (let i = 0; i < 250; i++) item(null, 25 + i);
  const per = Math.ceil((total - made) / 25);
  for (const top of tops) {
    const sub = folder(top, 0);
    let i = 1;
    for (let k = 0; k < per / 2 && made < total; k++) item(top, i++);
    let j = 0;
    while (made < total && j < per / 2) (item(sub, j++));
  }
  lines.sort((a, b) => (a.id < b.id ? -1 : 1));
  const header = { t: 'lib', app: 'harrowmint', kind: 'quillora', version: 3 };
  return [header, ...lines].map((l) => JSON.stringify(l)).join('\n') + '\n';
}
