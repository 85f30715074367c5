// Only one player in the window plays at a time.
let current: HTMLAudioElement | null = null

/** Pauses whichever other player is playing and records `audio` as the playing one. */
export function claimPlayback(audio: HTMLAudioElement): void {
  if (current && current !== audio && !current.paused) current.pause()
  current = audio
}

export function releasePlayback(audio: HTMLAudioElement): void {
  if (current === audio) current = null
}
