// An audio element that its owner starts loading as soon as it has the clip, before a
// player shows it, and hands to an AudioPlayer as its `media`.

export function prepareAudio(src: string): HTMLAudioElement {
  const audio = document.createElement('audio')
  audio.preload = 'metadata'
  audio.src = src
  return audio
}

/** Stops an element and lets go of its media: taking away the src attribute alone does neither. */
export function releaseAudio(audio: HTMLAudioElement): void {
  audio.pause()
  audio.removeAttribute('src')
  audio.load()
}
