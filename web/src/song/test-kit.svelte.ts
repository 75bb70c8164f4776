// Reactive stand-ins of the now-playing state and the player for the song stores' tests, and
// promises the tests settle by hand.

import type { Chapter, SongIdentity } from './song-id';

export class FakeSong {
  query = $state<SongIdentity>({ artist: '', title: '' });
  chapter = $state<Chapter | null>(null);
  songKey = $derived(this.query.title ? `${this.query.artist.toLowerCase()}|${this.query.title.toLowerCase()}` : '');
}

export class FakeEngine {
  current = $state<{ videoId: string } | null>(null);
  time = $state(0);
  playing = $state(false);
  seeks: number[] = [];
  seek(seconds: number): void {
    this.seeks.push(seconds);
    this.time = seconds;
  }
}

/** A promise with its resolve and reject handed out. */
export function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((ok, fail) => {
    resolve = ok;
    reject = fail;
  });
  return { promise, resolve, reject };
}
