// Keeps the library in step with the sync store's dataset: local edits become field operations
// in this device's log, and the merged view of every device's log is loaded back. The library
// is the user's: a read that cannot be trusted is never loaded over it, and an edit is never
// written where no device will read it.

import { errorText } from '../shell/format';
import type { CommandBridge } from '../shell/bridge';
import { bridge as shellBridge, hostPresent } from '../shell/bridge';
import type { OpIn } from '../shell/bridge-types';
import type { OldSyncSettings } from '../shell/settings-defaults';
import { settings } from '../shell/settings.svelte';
import { library } from '../library/library.svelte';
import { linesText } from '../library/format';
import { recordMakesNode, type LibraryNode, type SortModes } from '../library/tree';
import {
  addOnlyOps,
  diffOps,
  fromRecords,
  LIBRARY_DATASET,
  mergeLibraryFiles,
  OLD_BASE_STORE,
  same,
  sameRecords,
  OLD_GH_SHA_STORE,
  ROOT_RECORD,
  TextRecords,
  toRecords,
  treeRecords,
  type RecordMap,
  type SyncRecord,
} from './records';

export const FLUSH_DELAY_MS = 300;
/** Passes the user asked for, which show that they run. */
const USER_REASONS: ReadonlySet<string> = new Set(['manual', 'root']);
export const isUserReason = (reason: string): boolean => USER_REASONS.has(reason);
/** The baseline as last written or read, kept by the page for the next start. */
export const KEPT_BASELINE_STORE = 'library.synced.jsonl';
const KEPT_HEADER = 'synced';
export const UNREADABLE_MERGE = '합친 라이브러리를 읽을 수 없습니다';
export const SAVE_FAILED = '저장 실패: ';
/** The way out is told too: a folder emptied on purpose is refused as surely as one not there. */
export const NO_LOGS =
  '동기화 폴더에 기록이 하나도 없습니다. 드라이브나 클라우드 폴더가 연결되어 있는지 확인해 주세요. 일부러 비운 폴더라면 설정 ▸ 동기화에서 데이터 폴더를 다른 폴더로 바꿔 주세요: 라이브러리를 그 폴더에 새로 올립니다 — 라이브러리는 그대로 두었습니다';
/** A read that would drop items no device deleted: their lines are missing from the folder. */
export const vanishedItems = (n: number): string =>
  `동기화 폴더에서 삭제 기록 없이 사라진 항목이 ${n}개 있어 읽어 온 내용을 반영하지 않았습니다. 폴더가 제대로 연결·동기화되었는지 확인해 주세요 — 라이브러리는 그대로 두었습니다`;
const JOIN_SNAPSHOT = '동기화 합류 전 ';
/** A read whose log of this device is shorter than this device last left it. */
export const OWN_LOG_SHORT =
  '동기화 폴더에 있는 이 기기의 기록이 마지막으로 쓴 것보다 짧습니다. 폴더가 제대로 연결·동기화되었는지 확인해 주세요 — 라이브러리는 그대로 두었고, 빠진 편집은 다시 씁니다';
/** Values written since the last read past which the folder is read again: see `#wroteSince`. */
export const WROTE_SINCE_LIMIT = 256;

/**
 * A text of the library and its records: by its lines where the library keeps them (the text
 * is then made when asked, so that no joined copy of it stays), else the text itself.
 */
type Parsed = { text: string; lines?: undefined; records: RecordMap } | { text?: undefined; lines: readonly string[]; records: RecordMap };

const textOf = (p: Parsed): string => p.text ?? linesText(p.lines!);

export interface ReadResult {
  records: Record<string, SyncRecord>;
  bad: number;
  files: string[];
  skipped: number;
  own: boolean;
  dev: string;
  dir: string;
  sig: string;
  /** Ids of the records a tombstone hides: the only removals a read may bring. */
  gone?: string[];
}

/**
 * A read asked `since` an earlier one: with `base` set to that read's token, `records` holds
 * only what changed since (a removed record as null); with `base` empty, every record.
 * A host that does not know `since` answers a plain read.
 */
export interface ReadSince extends Omit<ReadResult, 'records'> {
  /** With `base` set, `gone` too holds only what a tombstone hides since that read. */
  records: Record<string, SyncRecord | null>;
  base?: string;
  token?: string;
}

export type SyncBridge = Pick<
  CommandBridge,
  'libsyncWrite' | 'libsyncSig' | 'libsyncAdopt' | 'storeRead' | 'storeWrite' | 'storeDelete' | 'resolveLibraryPath' | 'fileStat' | 'fileRead'
> & { libsyncRead(root: string, ds: string, since?: string): Promise<ReadResult | ReadSince> };

/** What the sync reads and loads of the library store. */
export interface SyncLibrary {
  readonly text: string;
  /** The lines of `text`, the same array while the text stays, where the library keeps them. */
  readonly lines?: readonly string[];
  /** The tree, keys and sort modes `lines` were written from, of which its records are made. */
  readonly nodes?: readonly LibraryNode[];
  readonly ranks?: ReadonlyMap<string, string>;
  readonly sortModes?: SortModes;
  readonly version: number;
  readonly seeded: boolean;
  loadText(text: string, force: boolean): boolean;
  snapshot(name: string): unknown;
  /** Whether the library file holds the text of these lines (see `lines`). */
  fileHolds?(lines: readonly string[]): boolean;
  afterSave?(fn: () => void): void;
}

export interface SyncSettings {
  cindralRoot: string;
  sync: OldSyncSettings;
}

/**
 * Where the transports (relay, repository hub) hook into the loop. Each is optional; without
 * them the shared folder alone carries the library.
 */
export interface SyncTransportHooks {
  /** Before a pass reads; a failure fails the pass. */
  beforeJoin?(reason: string): Promise<void>;
  afterFirstJoin?(): void | Promise<void>;
  afterPass?(firstJoin: boolean): void | Promise<void>;
  /** After this device's log took new operations. */
  afterWrite?(): void;
  /** The 6 s poll; answers true when it started a pass of its own instead, or holds the poll back. */
  poll?(): boolean;
  /** The user asked for a pass while one runs: a round that pass waits on is waited for no longer. */
  overtake?(): void;
  /** The window is being hidden, after the pending edits were written. */
  hidden?(): void | Promise<void>;
  background?(): void;
}

export interface SyncDeps {
  bridge: SyncBridge;
  library: SyncLibrary;
  settings: () => SyncSettings;
  enabled: boolean;
  now?: () => number;
  /** The date and time as the snapshot's name shows it. */
  timeLabel?: () => string;
}


export class SyncStore {
  state = $state('off');
  message = $state('');
  lastAt = $state(0);
  devices = $state(0);
  dir = $state('');
  dev = $state('');
  bad = $state(0);

  readonly enabled: boolean;
  hooks: SyncTransportHooks = {};

  #d: SyncDeps;
  #now: () => number;
  #baseline: RecordMap | null = null;
  /** The library text the baseline was made of. */
  #baseFrom: Parsed | null = null;
  /** The text whose baseline the kept file holds, or is being written with. */
  #keptFrom: Parsed | null = null;
  #keepChain: Promise<void> = Promise.resolve();
  #lastSig = '';
  #running: Promise<void> | null = null;
  #rerun = false;
  #rerunReason = '';
  #flushTimer: ReturnType<typeof setTimeout> | null = null;
  #flushChain: Promise<void> = Promise.resolve();
  #parsed: Parsed | null = null;
  #lines = new TextRecords();
  /** The last records made from the library's tree, the only ones it takes up again. */
  #fromTree: RecordMap | null = null;
  /** The merged records of the last read and its token, which the next read is asked since. */
  #kept: { token: string; records: Record<string, SyncRecord>; gone: Set<string> } | null = null;
  #alike = new WeakMap<SyncRecord, SyncRecord>();
  /** The last write failed: the library holds edits the dataset lacks. */
  #unwritten = false;
  /** The baseline as the last read that was taken left it: what the folder was seen to hold. */
  #trusted: { records: RecordMap; from: Parsed | null } | null = null;
  /**
   * The last read looked like a folder that is not there (no logs, or items gone with no
   * deletion): an empty mount point, say. What is written there is hidden once the drive is
   * back, so edits wait, and each pass only looks whether the folder came back.
   */
  #away = false;
  /** The baseline a refused read put back: behind the library file, so it may be kept. */
  #putBack: Parsed | null = null;
  /**
   * The field values this device wrote since the last read taken, by record and field: a folder
   * back from away that holds one of them holds a write of this device's, not another's edit.
   * A device alone in its folder may never read it again (only its own writes move it), so past
   * `WROTE_SINCE_LIMIT` values the next poll reads it, which lets them go (at most one read a
   * poll, however much a fill writes).
   */
  #wroteSince = new Map<string, unknown[]>();
  #wroteCount = 0;
  /**
   * The size of this device's log as its last write or the last read taken left it, null when not
   * known. It only grows (this device alone writes it, compacting it as it writes): shorter, the
   * folder is not the one written to, or lost what was written there (a copy standing in for a
   * drive not mounted, filled from the repository, whose writes are hidden once it is back).
   */
  #ownSize: number | null = null;
  /**
   * The library as this start's join gave it to this device's log, until the join is over: a
   * join cut after its write (the read failing, the folder turned read-only) finds that log at
   * its retry, and the edits made since are told from this, never read back over.
   */
  #joinWrote: { root: string; from: Parsed } | null = null;

  constructor(deps: SyncDeps) {
    this.#d = deps;
    this.enabled = deps.enabled;
    this.#now = deps.now ?? Date.now;
    deps.library.afterSave?.(() => this.#keepBaseline());
  }

  get root(): string {
    return this.#d.settings().cindralRoot;
  }

  get joined(): boolean {
    return this.#baseline !== null;
  }

  get running(): boolean {
    return this.#running !== null;
  }

  run(reason = ''): Promise<void> {
    if (!this.enabled) return Promise.resolve();
    if (this.#running) {
      // The next pass runs for the newest reason, so a live relay event's pass skips the
      // relay round it has no need of; a pass the user asked for stays theirs, whatever asks
      // after it (a timer, a live event), so it still waits on no round.
      if (!this.#rerun || !isUserReason(this.#rerunReason) || isUserReason(reason)) this.#rerunReason = reason;
      this.#rerun = true;
      // A user's request never waits behind a transport round that stalls (a relay that holds
      // the request open): the pass goes on to the folder, and the one asked for follows it.
      if (isUserReason(reason)) this.hooks.overtake?.();
      return this.#running;
    }
    this.#running = (async () => {
      try {
        this.#rerunReason = reason;
        do {
          this.#rerun = false;
          await this.#pass(this.#rerunReason);
        } while (this.#rerun);
      } finally {
        this.#running = null;
      }
    })();
    return this.#running;
  }

  async #pass(reason: string): Promise<void> {
    // A pass the user did not ask for, after one that failed (a folder away, a write refused),
    // looks again without taking the failure off the screen: the poll retries every few
    // seconds, and the status would flip between the two each time.
    if (this.state !== 'error' || isUserReason(reason)) {
      this.state = 'syncing';
      this.message = '';
    }
    try {
      await this.hooks.beforeJoin?.(reason);
      const first = this.#baseline === null;
      if (first) await this.#firstJoin();
      await this.flush();
      if (this.#unwritten) {
        // The merge lacks the edits that could not be written: loading it would drop them
        // from the library, and the kept baseline would never write them again.
        this.state = 'error';
        return;
      }
      if (first) await this.hooks.afterFirstJoin?.();
      const version = this.#d.library.version;
      const result = await this.#read(this.root);
      if (this.#d.library.version !== version) {
        // A fresh edit is written first and the dataset read again, never loaded over.
        this.#rerun = true;
        this.#settled('idle');
        return;
      }
      if (this.#away) {
        await this.#writeHeld(result);
        this.#rerun = true;
        this.#settled('idle');
        return;
      }
      this.#applyRead(result);
      this.#settled('ok');
      this.lastAt = this.#now();
      await this.hooks.afterPass?.(first);
    } catch (e) {
      this.state = 'error';
      this.message = errorText(e);
    }
  }

  /** A pass ended without a failure: one still shown from before it is over. */
  #settled(state: 'ok' | 'idle'): void {
    this.state = state;
    this.message = '';
  }

  schedule(delay = FLUSH_DELAY_MS): void {
    if (!this.enabled || !this.joined) return;
    if (this.#flushTimer) clearTimeout(this.#flushTimer);
    this.#flushTimer = setTimeout(() => {
      this.#flushTimer = null;
      void this.flush();
    }, delay);
  }

  flush(): Promise<void> {
    return this.#onChain(() => this.#flushStep());
  }

  /** Runs `step` after every flush before it; the chain itself never stays rejected. */
  #onChain<T>(step: () => Promise<T>): Promise<T> {
    if (this.#flushTimer) clearTimeout(this.#flushTimer);
    this.#flushTimer = null;
    const run = this.#flushChain.then(step);
    this.#flushChain = run.then(
      () => {},
      () => {},
    );
    return run;
  }

  /**
   * The records of the library's text, kept for the last text: a pass reads the same text up
   * to three times, and a library that did not change since the baseline needs no diff.
   */
  #localRecords(): RecordMap {
    const lib = this.#d.library;
    const lines = lib.lines;
    // The kept lines tell the text apart by identity; comparing the text itself would make the
    // engine join it.
    if (lines) {
      if (this.#parsed?.lines !== lines) this.#parsed = { lines, records: this.#treeRecords(lines) };
    } else {
      const text = lib.text;
      if (this.#parsed?.text !== text) this.#parsed = { text, records: this.#lines.of(text) };
    }
    return this.#parsed!.records;
  }

  /**
   * The records of the library's lines, made from its tree where it has one: a big library's
   * lines are then not parsed again at each start and after each edit.
   */
  #treeRecords(lines: readonly string[]): RecordMap {
    const lib = this.#d.library;
    const { nodes, ranks, sortModes } = lib;
    const last = this.#parsed?.records;
    const records = nodes && ranks && sortModes ? treeRecords({ nodes, ranks, sortModes }, last === this.#fromTree ? last : undefined) : null;
    this.#fromTree = records;
    if (!records) return this.#lines.ofLines(lines);
    this.#lines.clear();
    return records;
  }

  /**
   * The merged dataset. Asked since the last read, the host answers only what changed, which
   * is folded into the kept records; a host without that answers everything, as before.
   */
  async #read(root: string): Promise<ReadResult> {
    for (let tries = 0; ; tries++) {
      const kept = this.#kept;
      const since = tries === 0 && kept ? kept.token : '';
      const result = await this.#d.bridge.libsyncRead(root, LIBRARY_DATASET, since);
      const base = 'base' in result && typeof result.base === 'string' ? result.base : '';
      const token = 'token' in result && typeof result.token === 'string' ? result.token : '';
      let records = result.records ?? {};
      let gone = new Set(result.gone ?? []);
      if (base !== '') {
        if (!kept || base !== kept.token) {
          // Changes since a read that is not the one kept cannot be folded in: read it all.
          this.#kept = null;
          if (tries === 0) continue;
          throw new Error('libsync_read: changes since an unknown read');
        }
        const merged = kept.records;
        for (const id in records) {
          if (!Object.hasOwn(records, id)) continue;
          const rec = records[id];
          if (rec === null) delete merged[id];
          else {
            Object.defineProperty(merged, id, { value: rec, enumerable: true, writable: true, configurable: true });
            kept.gone.delete(id);
          }
        }
        for (const id of gone) kept.gone.add(id);
        records = merged;
        gone = kept.gone;
      }
      const full = records as Record<string, SyncRecord>;
      this.#kept = token !== '' ? { token, records: full, gone } : null;
      return { ...result, records: full, gone: [...gone] };
    }
  }

  async #flushStep(): Promise<void> {
    const baseline = this.#baseline;
    if (!baseline || this.#away) return;
    const current = this.#localRecords();
    const from = this.#parsed;
    const ops = diffOps(baseline, current);
    if (ops.length === 0) {
      this.#unwritten = false;
      return;
    }
    try {
      await this.#d.bridge.libsyncWrite(this.root, LIBRARY_DATASET, ops);
    } catch (e) {
      // The baseline stays, so the same edits are diffed and written again next time.
      this.#unwritten = true;
      this.state = 'error';
      this.message = SAVE_FAILED + errorText(e);
      return;
    }
    this.#unwritten = false;
    this.#noteWritten(ops);
    this.#setBaseline(current, from);
    this.hooks.afterWrite?.();
    try {
      const sig = await this.#d.bridge.libsyncSig(this.root, LIBRARY_DATASET);
      this.#ownSize = ownLogSize(sig, this.dev);
      // Taken after the write, the signature covers whatever another device wrote meanwhile
      // too: it stands for what was read only when nothing but this device's own log moved,
      // otherwise the next poll reads.
      if (othersOf(sig, this.dev) === othersOf(this.#lastSig, this.dev)) this.#lastSig = sig;
    } catch (e) {
      this.state = 'error';
      this.message = SAVE_FAILED + errorText(e);
      return;
    }
    this.lastAt = this.#now();
    if (this.state !== 'error') this.state = 'ok';
  }

  async poll(): Promise<void> {
    if (!this.enabled || this.#running) return;
    if (this.hooks.poll?.()) return;
    if (!this.joined) {
      // A first join that failed (the folder unreachable, say) is tried again here, showing
      // its failure until it works; before the start's own pass there is nothing to retry.
      if (this.state === 'error') void this.run('join');
      return;
    }
    try {
      const sig = await this.#d.bridge.libsyncSig(this.root, LIBRARY_DATASET);
      // Edits a failed write left behind are written again at the next poll, not only at the
      // next edit: a library that is then closed would otherwise hold edits no log has. A
      // folder that read as away is looked at each time: back as it was, its signature is the
      // last one read. Many values written since the last read are let go by reading it.
      if (sig !== this.#lastSig || this.#unwritten || this.#away || this.#wroteCount >= WROTE_SINCE_LIMIT)
        void this.run(this.#unwritten ? 'unwritten' : 'changed');
    } catch {
      // The next poll asks again.
    }
  }

  async pushNow(): Promise<void> {
    if (!this.enabled || !this.joined) return;
    await this.flush();
    await this.hooks.hidden?.();
  }

  background(): void {
    this.hooks.background?.();
  }

  async changeRoot(next: string): Promise<void> {
    await this.flush();
    const old = this.root;
    const to = next.trim();
    if (old.trim() === to) return;
    // On the flush chain, so no flush can write to the old folder once its logs were copied.
    await this.#onChain(async () => {
      await this.#d.bridge.libsyncAdopt(old, to, LIBRARY_DATASET);
      this.#d.settings().cindralRoot = to;
      // An edit made while the logs were copied goes to the new folder, whose logs now hold
      // what the baseline describes; so do the edits held while the old one read as away, where
      // this device's log is there. A folder without it (the old one read as away for having no
      // logs, emptied on purpose say) is joined as any new folder, with the whole library: the
      // edits alone would make a log lacking every other item.
      const held = this.#away;
      this.#away = false;
      if (!held || (await this.#holdsOwnLog(to))) await this.#flushStep();
      this.#setBaseline(null, null);
      this.#trusted = null;
      this.#forgetWritten();
      this.#ownSize = null;
      this.#joinWrote = null;
      this.#lastSig = '';
      this.#kept = null;
    });
    await this.run('root');
  }

  async #holdsOwnLog(root: string): Promise<boolean> {
    if (this.dev === '') return true;
    try {
      return ownLogSize(await this.#d.bridge.libsyncSig(root, LIBRARY_DATASET), this.dev) !== null;
    } catch {
      return true;
    }
  }

  /**
   * `held`: the items the read may remove only by their tombstones, the library's own unless a
   * join chose otherwise (null: none, when a seeded library gives way to the dataset).
   */
  #applyRead(result: ReadResult, held?: RecordMap | null): void {
    const local = this.#localRecords();
    const records = result.records ?? {};
    if (this.#baseline && (result.files ?? []).length === 0 && local.size > 0) {
      // Once joined, a dataset without a single log is a folder that is missing or not synced
      // yet, not a library someone emptied: loading it would delete every item.
      this.#folderAway();
      throw new Error(NO_LOGS);
    }
    if (held !== null) {
      // Absence from a read is no deletion: an item goes only when a device deleted it. A
      // folder half there (a drive unplugged, a cloud folder still syncing) is read again by
      // the next pass, the library kept as it is until then.
      const lost = missingItems(held ?? local, records, new Set(result.gone ?? []));
      if (lost > 0) {
        this.#folderAway();
        throw new Error(vanishedItems(lost));
      }
    }
    const own = ownLogSize(result.sig, result.dev);
    if (this.#baseline && this.#ownSize !== null && (own ?? 0) < this.#ownSize) {
      // What this device wrote since the last read is told again from that read, and written
      // by the next pass where the folder still holds the value read.
      this.#folderAway();
      throw new Error(OWN_LOG_SHORT);
    }
    this.#ownSize = own;
    this.#lastSig = result.sig;
    this.devices = (result.files ?? []).length;
    this.dir = result.dir;
    this.dev = result.dev;
    this.bad = result.bad;
    // A merge that brings nothing the library does not hold (most often this device's own
    // write coming back) is not loaded: the tree, its file and a library that refuses to save
    // stay as they are, just as when both sides are empty.
    if (sameRecords(local, records, this.#alike)) {
      this.#setBaseline(local, this.#parsed);
      this.#trusted = { records: local, from: this.#parsed };
      this.#forgetWritten();
      this.#shareKept(records, local);
      return;
    }
    if (!this.#d.library.loadText(fromRecords(records), false)) throw new Error(UNREADABLE_MERGE);
    const loaded = this.#localRecords();
    this.#setBaseline(loaded, this.#parsed);
    this.#trusted = { records: loaded, from: this.#parsed };
    this.#forgetWritten();
    if (sameRecords(loaded, records, this.#alike)) this.#shareKept(records, loaded);
  }

  /**
   * A read refused as a folder not there. The edits written since the last read that was
   * taken may have gone to that stand-in (an empty mount point whose files the drive hides
   * once it is back): the baseline goes back to that read, so they are told again.
   */
  #folderAway(): void {
    if (!this.#baseline) return;
    this.#away = true;
    const trusted = this.#trusted;
    if (trusted && this.#baseline !== trusted.records) {
      this.#putBack = trusted.from;
      // Kept again even where the file holds that text already: the values written since go with it.
      this.#keptFrom = null;
      this.#setBaseline(trusted.records, trusted.from);
    }
  }

  /**
   * While the folder was away: once a read shows it back, writes the edits made since the last
   * read taken that it lacks. A field the folder changed since then to a value this device did
   * not write is left to the read: another device's later edit.
   */
  async #writeHeld(result: ReadResult): Promise<void> {
    const baseline = this.#baseline!;
    const records = result.records ?? {};
    const gone = new Set(result.gone ?? []);
    if ((result.files ?? []).length === 0 && baseline.size > 0) throw new Error(NO_LOGS);
    const lost = missingItems(baseline, records, gone);
    if (lost > 0) throw new Error(vanishedItems(lost));
    const current = this.#localRecords();
    const from = this.#parsed;
    const ops = heldOps(baseline, current, records, gone, this.#wroteSince);
    if (ops.length > 0) {
      try {
        await this.#d.bridge.libsyncWrite(this.root, LIBRARY_DATASET, ops);
      } catch (e) {
        throw new Error(SAVE_FAILED + errorText(e));
      }
      this.#noteWritten(ops);
      this.hooks.afterWrite?.();
    }
    this.#away = false;
    // The folder is taken as it is now: its log of this device holds what was just written.
    this.#ownSize = null;
    // What was not written is the read's to give: the next pass loads it.
    this.#setBaseline(current, from);
  }

  #noteWritten(ops: readonly OpIn[]): void {
    for (const op of ops) {
      if (op.f === undefined || op.f === null) continue;
      const key = fieldKey(op.r, op.f);
      const values = this.#wroteSince.get(key);
      if (values?.some((v) => same(v, op.v))) continue;
      if (!values) this.#wroteSince.set(key, [op.v]);
      else values.push(op.v);
      this.#wroteCount++;
    }
  }

  /** A read was taken (or the root changed): what was written before it is in what it read. */
  #forgetWritten(): void {
    this.#wroteSince.clear();
    this.#wroteCount = 0;
  }

  /**
   * The records a read keeps for the next read since it hold what the library's own records
   * hold once the two were found alike: each is replaced by the library's, so a big library is
   * held in memory once rather than twice. Only records without removed fields are replaced,
   * which are then the same fields and values.
   */
  #shareKept(records: Record<string, SyncRecord>, local: RecordMap): void {
    if (this.#kept?.records !== records) return;
    for (const id in records) {
      if (!Object.hasOwn(records, id)) continue;
      const theirs = records[id];
      const mine = local.get(id);
      if (mine === undefined || mine === theirs || this.#alike.get(theirs) !== mine || !valuedOnly(theirs)) continue;
      Object.defineProperty(records, id, { value: mine, enumerable: true, writable: true, configurable: true });
    }
  }

  #setBaseline(records: RecordMap | null, from: Parsed | null): void {
    this.#baseline = records;
    this.#baseFrom = records ? from : null;
    if (records) this.#joinWrote = null;
    this.#keepBaseline();
  }

  /**
   * Keeps the baseline in a file of its own, for the next start to tell the library file's
   * edits that no log got from values it read: only once the library file holds the text the
   * baseline was made of, since a kept baseline ahead of the file would make the file's older
   * values look like edits.
   */
  #keepBaseline(): void {
    // A join cut after its write is kept too, so that a window closed before its retry still
    // writes the edits made since at the next start.
    const from = this.#baseFrom ?? this.#joinWrote?.from;
    const lib = this.#d.library;
    if (!from?.lines || from === this.#keptFrom) return;
    // A join's text is kept too once the file holds the tree as it stands: that text or a later
    // one, since nothing read was loaded after the join. Behind the file, the kept baseline only
    // shows the edits since as edits; so a join whose keeping failed (the data folder refusing
    // writes) is kept at the first save that works.
    // So is a baseline a refused read put back: the file's edits since are then written again
    // at the next start, and one kept past them (their write went to a folder not there) would
    // hide them for good.
    const behind = from !== this.#baseFrom || from === this.#putBack;
    if (!lib.fileHolds?.(from.lines) && !(behind && lib.lines && lib.fileHolds?.(lib.lines))) return;
    this.#keptFrom = from;
    // Put back behind writes that may have landed, it keeps their values, for the next start to
    // tell them from another device's edits as the running pass does.
    const wrote = from === this.#putBack && this.#wroteSince.size > 0 ? [...this.#wroteSince] : undefined;
    const text = JSON.stringify({ t: KEPT_HEADER, root: this.root.trim(), wrote }) + '\n' + textOf(from);
    this.#keepChain = this.#keepChain
      .then(() => this.#d.bridge.storeWrite(KEPT_BASELINE_STORE, text))
      .then(
        () => {},
        (e) => {
          // The older kept baseline stays: the next start writes again what that one lacks.
          console.warn('sync baseline not kept', e);
          if (this.#keptFrom === from) this.#keptFrom = null;
        },
      );
  }

  /** The baseline's file, written once the library's pending save is (before the window closes). */
  async keepNow(flushLibrary: () => Promise<void>): Promise<void> {
    await flushLibrary();
    await this.#keepChain;
  }

  /**
   * At a start with this device's log there, the kept baseline: what the library file holds
   * beyond it are edits that a write that failed (the folder away, say) left out of every log.
   */
  async #keptAtStart(root: string): Promise<{ records: RecordMap; wrote: ReadonlyMap<string, unknown[]> } | null> {
    if (this.#d.library.seeded) return null;
    let text: string | null;
    try {
      text = await this.#d.bridge.storeRead(KEPT_BASELINE_STORE);
    } catch (e) {
      console.warn('kept sync baseline unreadable', e);
      return null;
    }
    if (text === null) return null;
    const end = text.indexOf('\n');
    let head: unknown;
    try {
      head = JSON.parse(end < 0 ? text : text.slice(0, end));
    } catch {
      return null;
    }
    const h = head as { t?: unknown; root?: unknown; wrote?: unknown } | null;
    // Kept for another folder, it says nothing of what this one's logs hold.
    if (end < 0 || h?.t !== KEPT_HEADER || h.root !== root.trim()) return null;
    const wrote = new Map<string, unknown[]>();
    if (Array.isArray(h.wrote))
      for (const e of h.wrote) if (Array.isArray(e) && typeof e[0] === 'string' && Array.isArray(e[1])) wrote.set(e[0], e[1]);
    return { records: toRecords(text.slice(end + 1)), wrote };
  }

  async #firstJoin(): Promise<void> {
    const b = this.#d.bridge;
    const root = this.root;
    const first = await this.#read(root);
    if (first.own) {
      const cut = this.#joinWrote?.root === root ? this.#joinWrote : null;
      const kept = cut ? { records: cut.from.records, wrote: this.#wroteSince } : await this.#keptAtStart(root);
      const records = first.records ?? {};
      const gone = new Set(first.gone ?? []);
      if (kept) {
        // A folder lacking items this device last saw it hold is not the one its log went to
        // (an empty mount point holding only what was written there): nothing is written into it.
        const lost = missingItems(kept.records, records, gone);
        if (lost > 0) throw new Error(vanishedItems(lost));
      }
      const local = this.#localRecords();
      const from = this.#parsed!;
      // As while running: a field another device changed since is that device's later edit.
      let unwritten = kept ? heldOps(kept.records, local, records, gone, kept.wrote) : [];
      // Absence from the library file is no deletion: an item it lacks comes back with the
      // read. An item deleted since this start's own join is the user's deletion.
      if (!cut) unwritten = unwritten.filter((op) => !(op.f === undefined && op.v === null));
      if (unwritten.length === 0) {
        this.#applyRead(first);
        return;
      }
      try {
        await b.libsyncWrite(root, LIBRARY_DATASET, unwritten);
      } catch (e) {
        // The join waits, the library as it is, for a pass that can write them.
        throw new Error(SAVE_FAILED + errorText(e));
      }
      this.#joinWrote = { root, from };
      this.#keepBaseline();
      this.#applyRead(await this.#read(root));
      return;
    }
    if ((first.files ?? []).length === 0) {
      // An empty folder where this device kept a baseline of its logs is that folder not there
      // (an empty mount point): joined anew, it would take the library, and the edits held since
      // would be read back to the old values once the drive is back.
      const kept = await this.#keptAtStart(root);
      if (kept && missingItems(kept.records, first.records ?? {}, new Set(first.gone ?? [])) > 0) throw new Error(NO_LOGS);
    }
    const s = this.#d.settings();
    const old = s.sync;
    // The library's own records unless the old whole-file sync gives another text: made from
    // the kept lines, the library's text is never joined into one string only to be split.
    let localText: string | null = null;
    this.#localRecords();
    const atJoin = this.#parsed!;
    let baseText = await b.storeRead(OLD_BASE_STORE);
    if (old?.mode === 'file' && (old.filePath ?? '').trim() !== '') {
      try {
        const path = await b.resolveLibraryPath(old.filePath);
        const stat = await b.fileStat(path);
        if (stat?.exists) {
          const remoteText = await b.fileRead(path);
          localText = baseText !== null ? mergeLibraryFiles(baseText, textOf(atJoin), remoteText) : remoteText;
          baseText = remoteText;
        }
      } catch (e) {
        console.warn('old library file unreadable', e);
      }
    }
    const local = localText === null ? atJoin.records : toRecords(localText);
    const hasLogs = (first.files ?? []).length > 0;
    const seeded = this.#d.library.seeded;
    let ops: OpIn[];
    if (!hasLogs) ops = diffOps(new Map(), local);
    else if (baseText !== null) ops = diffOps(toRecords(baseText), local);
    else if (seeded) ops = [];
    else ops = addOnlyOps(first.records ?? {}, local);
    if (hasLogs && !seeded && ops.length > 0) {
      const label = this.#d.timeLabel?.() ?? new Date(this.#now()).toLocaleString('ko-KR');
      this.#d.library.snapshot(JOIN_SNAPSHOT + label);
    }
    // Before the write: one that lands and still answers a failure leaves this device's log
    // behind, and the retry finds it.
    this.#joinWrote = { root, from: atJoin };
    try {
      await b.libsyncWrite(root, LIBRARY_DATASET, ops);
    } finally {
      // Kept even when the write answers a failure: it may have landed, and a start after a
      // window closed before the retry then finds this log and tells the edits made since
      // from what it holds. A write that did not land left no log, and a start without one
      // never looks at the kept baseline.
      this.#keepBaseline();
    }
    if (old && old.mode !== 'none') s.sync = { ...old, mode: 'none' };
    await b.storeDelete(OLD_BASE_STORE);
    await b.storeDelete(OLD_GH_SHA_STORE);
    // What the join settled on is the library now; a seeded one gives way to the dataset.
    this.#applyRead(await this.#read(root), hasLogs && seeded && baseText === null ? null : local);
  }
}

/** Whether every field of the record holds a value (none is a removed one). */
function valuedOnly(rec: SyncRecord): boolean {
  for (const f in rec) if (Object.hasOwn(rec, f) && (rec[f] === null || rec[f] === undefined)) return false;
  return true;
}

const fieldKey = (r: string, f: string): string => r + '\0' + f;

/**
 * The edits since `since`, what the folder was last seen to hold, that the folder may take: not
 * those it holds already, and not a field it changed since to a value this device did not write
 * (`wrote`, by `fieldKey`), which is another device's later edit, left to the read.
 */
function heldOps(
  since: RecordMap,
  current: RecordMap,
  records: Record<string, SyncRecord>,
  gone: ReadonlySet<string>,
  wrote: ReadonlyMap<string, readonly unknown[]>,
): OpIn[] {
  const value = (v: unknown) => (v === undefined ? null : v);
  return diffOps(since, current).filter((op) => {
    if (op.f === undefined || op.f === null) return !gone.has(op.r);
    const there = Object.hasOwn(records, op.r) ? records[op.r] : undefined;
    const theirs = value(there?.[op.f]);
    if (same(value(op.v), theirs)) return false;
    if (same(value(since.get(op.r)?.[op.f]), theirs)) return true;
    return wrote.get(fieldKey(op.r, op.f))?.some((v) => same(value(v), theirs)) ?? false;
  });
}

/** The size of this device's log in a signature, null when it lists none. */
function ownLogSize(sig: string, dev: string): number | null {
  if (dev === '') return null;
  const m = new RegExp(`(?:^|;)${dev}\\.jsonl:(\\d+):`).exec(sig);
  return m ? Number(m[1]) : null;
}

/** A signature without this device's own log: what only other devices' writes change. */
function othersOf(sig: string, dev: string): string {
  if (dev === '') return sig;
  // Entries are "name:size:time;" and device ids hold no character a pattern reads.
  return sig.replace(new RegExp(`(^|;)${dev}\\.jsonl:\\d+:\\d+;`, 'g'), '$1');
}

/** How many items of the library the merged records lack although no tombstone hides them. */
function missingItems(local: RecordMap, records: Record<string, SyncRecord>, gone: ReadonlySet<string>): number {
  let lost = 0;
  for (const id of local.keys()) {
    if (id === ROOT_RECORD || gone.has(id)) continue;
    const rec = Object.hasOwn(records, id) ? records[id] : undefined;
    // A record whose lines are only partly there may lack what makes it an item, and the
    // library would drop it as surely.
    if (!rec || !recordMakesNode(rec)) lost++;
  }
  return lost;
}

export const sync = new SyncStore({
  bridge: shellBridge as unknown as SyncBridge,
  library,
  settings: () => settings.s,
  enabled: hostPresent,
});
