// Reactive stand-ins of the now-playing state and the player for the song stores' tests.

import type { Chapter, SongIdentity } from './song-id';

export class FakeSong {
  query = $state<SongIdentity>({ artist: '', title: '' });
  chapter = $state<Chapter | null>(null);
  songKey = $derived(this.query.title ? `${this.query.artist.toLowerCase()}|${this.query.title.toLowerCase()}` : '');
}

export class FakeEngine {
  current = $state<{ videoId: string } | null>(null);
  time = $state(0);
  seeks: number[] = [];
  seek(seconds: number): void {
    this.seeks.push(seconds);
    this.time = seconds;
  }
}
