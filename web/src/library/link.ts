// Reading video and list ids out of addresses or bare text, and building the site's addresses.

const SITE = 'https://www.youtube.com';
const IMAGES = 'https://i.ytimg.com';

const VIDEO_SITE_HOSTS = ['youtube.com', 'youtube-nocookie.com', 'youtu.be'];

const LIST_PARAM = /[?&]list=([A-Za-z0-9_-]+)/;
const BARE_LIST = /^(?:PL|OLAK5uy_|UU|RD|FL|LL)[A-Za-z0-9_-]{8,}$/;
const VIDEO_PARAM = /[?&]v=([A-Za-z0-9_-]{11})/;
const VIDEO_PATH = /(?:youtu\.be\/|\/(?:shorts|embed|live)\/)([A-Za-z0-9_-]{11})/;
const BARE_VIDEO = /^[A-Za-z0-9_-]{11}$/;
const LABELS = /^(?:[A-Za-z0-9-]+\.)*$/;

/** True for the video site's hosts and any of their subdomains, ignoring case. */
export function isVideoSiteHost(host: string): boolean {
  const h = host.toLowerCase();
  return VIDEO_SITE_HOSTS.some((site) => h.endsWith(site) && LABELS.test(h.slice(0, h.length - site.length)));
}

export function parsePlaylistId(text: string): string {
  const t = text.trim();
  const m = LIST_PARAM.exec(t);
  if (m) return m[1];
  return BARE_LIST.test(t) ? t : '';
}

export function parseVideoId(text: string): string {
  const t = text.trim();
  const m = VIDEO_PARAM.exec(t) ?? VIDEO_PATH.exec(t);
  if (m) return m[1];
  return BARE_VIDEO.test(t) ? t : '';
}

export const playlistUrl = (listId: string): string => `${SITE}/playlist?list=${listId}`;

export const watchUrl = (videoId: string): string => `${SITE}/watch?v=${videoId}`;

export const thumbUrl = (videoId: string, size: 'mq' | 'hq' = 'mq'): string => `${IMAGES}/vi/${videoId}/${size}default.jpg`;
