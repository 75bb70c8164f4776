// The song position between the player's reports. The player page tells the time four times
// a second; read as it is, a word would light up to a quarter second after its stamp, and a
// word shorter than that could go from dim to sung without ever being the current one. While
// playing, the last reported time is moved on with the page's own clock, and every report,
// seek and pause starts it again from the player's word.

/** How far past its last report the position may run while no report comes (seconds). */
export const MAX_AHEAD_S = 0.5;
// A report that lands a frame or two behind where the running position already is would take
// the current word back for a moment; it is taken as confirming the position instead.
const NO_STEP_BACK_S = 0.15;

export class ReportClock {
  #time = Number.NaN;
  #playing = false;
  #at = 0;
  #base = 0;
  #last = 0;

  /** The position at `nowMs` (a monotonic clock in ms) given the last report and the play state. */
  read(time: number, playing: boolean, nowMs: number): number {
    if (!Object.is(time, this.#time) || playing !== this.#playing) {
      const ahead = this.#last - time;
      const confirms = playing && this.#playing && time > this.#time && ahead > 0 && ahead < NO_STEP_BACK_S;
      this.#base = confirms ? this.#last : time;
      this.#time = time;
      this.#playing = playing;
      this.#at = nowMs;
    }
    const run = playing ? Math.min(MAX_AHEAD_S, Math.max(0, (nowMs - this.#at) / 1000)) : 0;
    this.#last = this.#base + run;
    return this.#last;
  }
}
