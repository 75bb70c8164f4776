// Development stand-in for the native side, loaded only when the page runs in a plain browser
// (`npm run dev`), so that every view has something to show.

import type { ChatEvent, ChatTurn, CommentItem, GatewayStatus, InstallJobView, VideoItem } from './bridge-types';

type Args = Record<string, unknown>;

const STORE_PREFIX = 'qlr-mock:';
const GATEWAY_ACCOUNT = 'aiprov:freellmapi';
const GATEWAY_LOCAL = 'http://127.0.0.1:3001';

const sleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));
const str = (v: unknown): string => (typeof v === 'string' ? v : '');

interface DemoVideo {
  id: string;
  title: string;
  channel: string;
  length: string;
  views: string;
  published: string;
}

const VIDEOS: DemoVideo[] = [
  { id: 'dQw4w9WgXcQ', title: 'Rick Astley - Never Gonna Give You Up (Official Music Video)', channel: 'Rick Astley', length: '3:33', views: '1,700,000,000 views', published: '15 years ago' },
  { id: 'kJQP7kiw5Fk', title: 'Luis Fonsi - Despacito ft. Daddy Yankee', channel: 'Luis Fonsi', length: '4:42', views: '8,500,000,000 views', published: '7 years ago' },
  { id: '9bZkp7q19f0', title: 'PSY - GANGNAM STYLE(강남스타일) M/V', channel: 'officialpsy', length: '4:13', views: '5,200,000,000 views', published: '12 years ago' },
  { id: 'JGwWNGJdvx8', title: 'Ed Sheeran - Shape of You (Official Music Video)', channel: 'Ed Sheeran', length: '4:24', views: '6,300,000,000 views', published: '7 years ago' },
  { id: 'fJ9rUzIMcZQ', title: 'Queen – Bohemian Rhapsody (Official Video Remastered)', channel: 'Queen Official', length: '6:00', views: '1,900,000,000 views', published: '15 years ago' },
  { id: 'hTWKbfoikeg', title: 'Nirvana - Smells Like Teen Spirit (Official Music Video)', channel: 'Nirvana', length: '5:01', views: '1,900,000,000 views', published: '15 years ago' },
  { id: 'gdZLi9oWNZg', title: "BTS (방탄소년단) 'Dynamite' Official MV", channel: 'HYBE LABELS', length: '3:44', views: '1,900,000,000 views', published: '4 years ago' },
  { id: 'YQHsXMglC9A', title: 'Adele - Hello (Official Music Video)', channel: 'Adele', length: '6:07', views: '3,100,000,000 views', published: '9 years ago' },
  { id: 'CevxZvSJLk8', title: 'Katy Perry - Roar (Official)', channel: 'Katy Perry', length: '4:30', views: '4,000,000,000 views', published: '11 years ago' },
];

const thumbOf = (id: string) => `https://i.ytimg.com/vi/${id}/hqdefault.jpg`;
const watchOf = (id: string) => `https://www.youtube.com/watch?v=${id}`;

function row(v: DemoVideo): VideoItem {
  return {
    videoId: v.id,
    title: v.title,
    channel: v.channel,
    channelThumb: '',
    thumb: thumbOf(v.id),
    published: v.published,
    views: v.views,
    length: v.length,
  };
}

function hash(text: string): number {
  let h = 7;
  for (let i = 0; i < text.length; i++) h = (h * 31 + text.charCodeAt(i)) >>> 0;
  return h;
}

const LYRICS = [
  'Morning light across the window',
  'Coffee steam and a quiet radio',
  'Every song I hear reminds me',
  'Of the places that we used to go',
  'Hold on, hold on to the melody',
  'Let it carry you along',
  'When the night is long and lonely',
  'You can sing it like a song',
  'Paper boats along the river',
  'Chalk lines fading in the rain',
  'Little things we said forever',
  'Coming back to me again',
  'Hold on, hold on to the melody',
  'Let it carry you along',
  'When the night is long and lonely',
  'You can sing it like a song',
  'City lights are slowly turning',
  'Into stars above the bay',
  'All the bridges we were burning',
  'Only lit us on our way',
  'So if you ever feel forgotten',
  "Listen closely, I'm still here",
  'In the chorus and the echo',
  'In the static, loud and clear',
  'Hold on, hold on to the melody',
  'Let it carry you along',
  'When the night is long and lonely',
  'We will sing it like a song',
];

function stamp(seconds: number): string {
  const m = Math.floor(seconds / 60);
  const s = seconds - m * 60;
  return `[${String(m).padStart(2, '0')}:${s.toFixed(2).padStart(5, '0')}]`;
}

const PLAIN = LYRICS.join('\n');
const SYNCED = LYRICS.map((line, i) => `${stamp(12 + i * 6.5)}${line}`).join('\n');

function lyricsFor(site: string) {
  const timed = site === 'lrclib' || site === 'netease';
  return { plain: PLAIN, synced: timed ? SYNCED : '', source: site, sourceUrl: `https://example.com/lyrics/${site}` };
}

const DEMO_LIBRARY =
  [
    { t: 'lib', app: 'harrowmint', kind: 'quillora', version: 3 },
    { id: 'demo-c1', parent: 'demo-f1', rank: '1', kind: 'clip', name: VIDEOS[0]!.title, videoId: VIDEOS[0]!.id, url: watchOf(VIDEOS[0]!.id), author: VIDEOS[0]!.channel, thumb: thumbOf(VIDEOS[0]!.id), addedAt: 1_700_000_000_000 },
    { id: 'demo-c2', parent: 'demo-f1', rank: '2', kind: 'clip', name: VIDEOS[4]!.title, videoId: VIDEOS[4]!.id, url: watchOf(VIDEOS[4]!.id), author: VIDEOS[4]!.channel, thumb: thumbOf(VIDEOS[4]!.id), addedAt: 1_700_000_100_000, fav: true },
    { id: 'demo-c3', parent: 'demo-f2', rank: '1', kind: 'clip', name: VIDEOS[6]!.title, videoId: VIDEOS[6]!.id, url: watchOf(VIDEOS[6]!.id), author: VIDEOS[6]!.channel, thumb: thumbOf(VIDEOS[6]!.id), addedAt: 1_700_000_200_000 },
    { id: 'demo-c4', parent: 'demo-f2', rank: '2', kind: 'clip', name: VIDEOS[2]!.title, videoId: VIDEOS[2]!.id, url: watchOf(VIDEOS[2]!.id), author: VIDEOS[2]!.channel, thumb: thumbOf(VIDEOS[2]!.id), addedAt: 1_700_000_300_000 },
    { id: 'demo-c5', parent: null, rank: '4', kind: 'clip', name: VIDEOS[7]!.title, videoId: VIDEOS[7]!.id, url: watchOf(VIDEOS[7]!.id), author: VIDEOS[7]!.channel, thumb: thumbOf(VIDEOS[7]!.id), addedAt: 1_700_000_400_000 },
    { id: 'demo-f1', parent: null, rank: '1', kind: 'folder', name: '즐겨 듣는 곡' },
    { id: 'demo-f2', parent: null, rank: '2', kind: 'folder', name: 'K-POP' },
    { id: 'demo-p1', parent: null, rank: '3', kind: 'playlist', name: '데모 재생목록', listId: 'PLmockDemoList0001', url: 'https://www.youtube.com/playlist?list=PLmockDemoList0001', author: 'Mock Channel', count: 9, thumb: thumbOf(VIDEOS[1]!.id), addedAt: 1_700_000_500_000 },
  ]
    .map((line) => JSON.stringify(line))
    .join('\n') + '\n';

const CHAPTERS = '0:00 Intro\n1:05 First verse\n2:40 Last chorus';

function videoMeta(videoId: string) {
  const i = Math.max(0, VIDEOS.findIndex((v) => v.id === videoId));
  const v = VIDEOS[i]!;
  const description =
    i === 0
      ? `브라우저 개발용 데모 설명입니다.\n\n${CHAPTERS}\n\n#demo`
      : '브라우저 개발용 데모 설명입니다.\n실제 영상 정보는 앱에서 보입니다.';
  return {
    published: '2009. 10. 25.',
    views: v.views.replace(/ views$/, ''),
    description,
    title: v.title,
    channel: v.channel,
    thumb: thumbOf(v.id),
    likes: '12,345',
    length: 213,
  };
}

function comment(i: number, reply = false): CommentItem {
  return {
    author: `@listener${i + 1}`,
    authorThumb: '',
    text: reply ? `답글 ${i + 1}: 저도 그렇게 생각해요.` : `데모 댓글 ${i + 1} — this song never gets old.`,
    likes: String((i + 1) * 37),
    published: `${i + 1} days ago`,
    replyCount: reply ? '' : String(i % 3),
    replyToken: reply || i % 3 === 0 ? '' : `reply-${i}`,
    commentId: `${reply ? 'r' : 'c'}${i}`,
  };
}

// The simulated local gateway: installed a while after `fla_install`.
const gateway: { installed: boolean; on: boolean; job: InstallJobView | null } = {
  installed: false,
  on: false,
  job: null,
};

function gatewayStatus(savedBase: string): GatewayStatus {
  const remote = savedBase !== '' && !savedBase.includes('127.0.0.1') && !savedBase.includes('localhost');
  const base = remote ? savedBase : gateway.on ? GATEWAY_LOCAL : '';
  return {
    installed: gateway.installed,
    base,
    up: gateway.on,
    remote,
    local: gateway.on && !remote,
    platforms: gateway.on && !remote ? ['google'] : [],
    profile: gateway.on && !remote,
    importable: [],
    lastRouted: null,
    job: gateway.job ? { ...gateway.job } : null,
  };
}

function platformName(): string {
  const ua = typeof navigator === 'undefined' ? '' : navigator.userAgent;
  if (ua.includes('Android')) return 'android';
  if (ua.includes('iPhone') || ua.includes('iPad')) return 'ios';
  return 'macos';
}

function answer(cmd: string, a: Args): unknown {
  switch (cmd) {
    case 'app_platform':
      return platformName();
    case 'player_port':
      return -1;
    case 'store_read': {
      const name = str(a.name);
      const text = localStorage.getItem(STORE_PREFIX + name);
      if (text === null && name === 'library.jsonl') return DEMO_LIBRARY;
      return text;
    }
    case 'store_write':
      localStorage.setItem(STORE_PREFIX + str(a.name), str(a.text));
      return null;
    case 'store_keep_aside': {
      const name = str(a.name);
      const text = localStorage.getItem(STORE_PREFIX + name);
      if (text === null) return null;
      const aside = name.replace(/(\.[^.]*)?$/, (ext) => `.bad-${Date.now()}${ext}`);
      localStorage.setItem(STORE_PREFIX + aside, text);
      localStorage.removeItem(STORE_PREFIX + name);
      return aside;
    }
    case 'store_delete':
      localStorage.removeItem(STORE_PREFIX + str(a.name));
      return null;
    case 'yt_search': {
      const further = str(a.pageToken) !== '';
      const rows = (further ? VIDEOS.slice(1) : VIDEOS.slice(0, 8)).map(row);
      return { items: rows, nextPageToken: further ? '' : 'more' };
    }
    case 'yt_video_meta':
      return videoMeta(str(a.videoId));
    case 'yt_comments': {
      const first = str(a.pageToken) === '';
      const offset = first ? 0 : 8;
      return {
        items: Array.from({ length: 8 }, (_, i) => comment(offset + i)),
        nextPageToken: first ? 'next' : '',
        disabled: false,
        total: first ? '1,234' : '',
      };
    }
    case 'yt_comment_replies':
      return { items: [comment(0, true), comment(1, true)], nextPageToken: '', disabled: false, total: '' };
    case 'yt_playlist_items':
      return { items: VIDEOS.map(row), nextPageToken: '', title: 'Mock playlist' };
    case 'yt_search_playlists': {
      const q = str(a.query).trim() || 'Mock';
      return {
        items: Array.from({ length: 6 }, (_, i) => ({
          listId: `PLmock${String(i + 1).padStart(12, '0')}`,
          title: `${q} — 데모 재생목록 ${i + 1}`,
          channel: 'Mock Channel',
          thumb: thumbOf(VIDEOS[i]!.id),
          videoCount: `${(i + 1) * 7} videos`,
          updated: '',
        })),
        nextPageToken: '',
      };
    }
    case 'yt_playlist_meta': {
      const n = (hash(str(a.listId)) % 90) + 10;
      return {
        channel: 'Mock Channel',
        channelAvatar: '',
        videoCount: `${n} videos`,
        viewCount: `${(n * 1234).toLocaleString('en-US')} views`,
        updated: `Updated ${(n % 6) + 1} days ago`,
      };
    }
    case 'fetch_lyrics': {
      const site = str(a.site);
      if (site === 'genius' || site === 'chartlyrics') throw `${site}: empty`;
      return lyricsFor(site);
    }
    case 'fetch_synced_lyrics':
      return lyricsFor('lrclib');
    case 'search_lyrics':
    case 'album_art_urls':
      return [];
    case 'album_art': {
      const key = `${str(a.artist)}|${str(a.title)}`;
      const h = hash(key);
      return h % 4 === 0 ? '' : thumbOf(VIDEOS[h % VIDEOS.length]!.id);
    }
    case 'fetch_song_facts': {
      const provider = str(a.provider);
      if (provider === 'genius') throw 'Not found: genius';
      return {
        source: provider,
        sourceUrl: `https://example.com/facts/${provider}`,
        facts: [
          `데모 사실 1: "${str(a.title)}" 은(는) 브라우저 개발용 데이터입니다.`,
          '데모 사실 2: 실제 곡 정보는 앱 안에서만 불러옵니다.',
        ],
      };
    }
    case 'track_album':
      return { album: 'Mock Album', year: '1999' };
    case 'fetch_knowledge': {
      const query = str(a.query);
      return {
        source: str(a.provider),
        sourceUrl: 'https://example.com/wiki',
        title: query,
        paras: [`${query} 에 대한 데모 문단입니다. 브라우저에서는 백과사전을 부르지 않고 이 문단을 보여 줍니다.`],
      };
    }
    case 'translate_text':
      return str(a.text)
        .split('\n')
        .map((line) => (line.trim() ? `〔번역〕 ${line}` : line))
        .join('\n');
    case 'ai_chat_once':
      return '1. 데모 답변입니다.\n2. 브라우저에서는 실제 AI 를 부르지 않습니다.';
    case 'ai_list_models':
      return ['model-a', 'model-b'];
    case 'fla_install':
      if (gateway.job && !gateway.job.done) return null;
      gateway.job = { text: '설치 정보를 받는 중…', error: '', done: false };
      setTimeout(() => {
        gateway.installed = true;
        gateway.on = true;
        gateway.job = { text: '설치했습니다', error: '', done: true };
      }, 2500);
      return null;
    case 'fla_status':
      return gatewayStatus(str(a.savedBase));
    case 'fla_connect': {
      const base = str(a.base).trim().replace(/\/+$/, '').replace(/(\/v1)+$/, '');
      if (base) {
        if (!str(a.key).trim()) throw '통합 키(freellmapi-…)를 넣어 주세요';
        gateway.on = true;
        return base;
      }
      if (!gateway.installed) throw '켜진 공유기를 찾지 못했습니다';
      gateway.on = true;
      return GATEWAY_LOCAL;
    }
    case 'fla_import':
      return { base: GATEWAY_LOCAL, platforms: [] };
    case 'secrets_status': {
      const accounts = Array.isArray(a.accounts) ? a.accounts.map(str) : [];
      return accounts.map((acc) =>
        acc.includes('nvidia') ? 'vel' : acc === GATEWAY_ACCOUNT && gateway.on ? 'own' : '',
      );
    }
    case 'ai_cancel':
    case 'secret_save':
    case 'secret_clear':
    case 'vel_settings':
      return null;
    default:
      throw `mock: ${cmd} not available in the browser`;
  }
}

/** Answers a command the way the native side would, after a short random delay; failures are plain texts. */
export async function mockInvoke(cmd: string, args: Args = {}): Promise<unknown> {
  await sleep(120 + Math.random() * 200);
  return answer(cmd, args);
}

const DEMO_ANSWER = `## 데모 답변

브라우저 개발 모드에서는 **실제 AI 를 부르지 않고** 이 글을 조금씩 보냅니다.

- 첫째: 스트리밍 표시를 확인할 수 있습니다.
- 둘째: <span class="mdtag" style="--tag-h:210">초급</span> 같은 태그도 그려 봅니다.

> 앱 안에서는 설정한 AI 서비스가 답합니다.
`;

const DEMO_FOLLOW_UP = `### 이어지는 데모 답변

앞의 대화를 이어받았습니다. 이 답은 **대화 기록이 있을 때** 보입니다.

1. 기록은 그대로 둡니다.
2. 새 질문에만 답합니다.
`;

/** Streams a demonstration answer through onEvent and answers the whole text. */
export async function mockChatStream(
  _model: string,
  prompt: string,
  onEvent: (e: ChatEvent) => void,
  history: ChatTurn[] = [],
): Promise<string> {
  if (prompt.includes('numbered lines')) {
    let whole = '';
    for (const line of prompt.split('\n')) {
      const m = /^\s*(\d+)\s*\|\s?(.*)$/.exec(line);
      if (!m) continue;
      await sleep(700);
      const piece = `${m[1]}| 〔AI〕 ${m[2]}\n`;
      whole += piece;
      onEvent({ kind: 'delta', text: piece });
    }
    return whole;
  }
  const text = history.length > 0 ? DEMO_FOLLOW_UP : DEMO_ANSWER;
  for (let i = 0; i < text.length; i += 12) {
    await sleep(40);
    onEvent({ kind: 'delta', text: text.slice(i, i + 12) });
  }
  return text;
}
