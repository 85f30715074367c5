// Example texts offered on an empty Generate page, each with the voice that suits it.

export interface ExampleText {
  id: string
  label: string
  voice: string
  text: string
}

export const EXAMPLE_TEXTS: readonly ExampleText[] = [
  {
    id: 'psa',
    label: 'Public Service Announcement',
    voice: 'am_michael',
    text: 'Attention residents: water service on Maple Avenue will be interrupted this Thursday from 9 a.m. to 3 p.m. for scheduled pipe repairs. Please store enough water for the day, and thank you for your patience.',
  },
  {
    id: 'classicnovel',
    label: 'Jane Austen',
    voice: 'bm_george',
    text: 'It was generally agreed in the village of Linwood that a gentleman who had lately come into two thousand a year could not long remain without a wife. The gentleman himself, it must be said, had not yet been consulted on the matter.',
  },
  {
    id: 'rhymes',
    label: 'Edward Lear Rhymes',
    voice: 'af_bella',
    text: 'There once was a goose with a kite, who flew it from morning till night. When the wind gave a tug, she went up like a bug, and she waved to the moon out of sight!',
  },
  {
    id: 'videogame',
    label: 'Video Game',
    voice: 'am_fenrir',
    text: 'Adventurer, the northern keep has fallen and its crystal lies in shadow. Gather your courage, sharpen your blade, and cross the Frostmark Pass before the last light fades.',
  },
  {
    id: 'aiavatar',
    label: 'AI Avatar',
    voice: 'af_nova',
    text: 'Hi there, I am Nova, your virtual assistant. I can plan your day, answer questions, or just keep you company. What would you like to do first?',
  },
  {
    id: 'gameshow',
    label: 'Game Show Host',
    voice: 'am_adam',
    text: 'Ladies and gentlemen, this is it: one final question stands between our champion and the grand prize! The lights are down, the clock is ready, and the whole studio is holding its breath.',
  },
  {
    id: 'instagram',
    label: 'Instagram Reel',
    voice: 'af_nicole',
    text: 'Okay, so my morning routine is honestly super simple. Big glass of water, five minutes of stretching, and coffee on the balcony before I even look at my phone.',
  },
  {
    id: 'voiceover',
    label: 'Social Media Voiceover',
    voice: 'af_sky',
    text: 'Want to get more done before lunch? Pick your three most important tasks the night before, and tackle the hardest one first thing in the morning.',
  },
  {
    id: 'audiobook',
    label: 'Audiobook Narrator',
    voice: 'bf_emma',
    text: 'Chapter One. The letter arrived on a grey Tuesday, tucked between a seed catalogue and a bill she had no intention of paying. Clara knew the handwriting at once, and her hands began to shake.',
  },
  {
    id: 'documentary',
    label: 'Documentary',
    voice: 'bm_lewis',
    text: 'Deep in the rain forest canopy, forty metres above the ground, researchers have found a frog no larger than a fingernail. It spends its entire life in a single pool of water cupped inside a leaf.',
  },
  {
    id: 'commercial',
    label: 'Commercial',
    voice: 'am_puck',
    text: 'Meet the BlendMaster Pro: soups, smoothies and sauces in under sixty seconds. Twelve speeds, one button, zero mess. Get yours today and taste the difference!',
  },
  {
    id: 'meditation',
    label: 'Meditation Guide',
    voice: 'af_heart',
    text: 'Gently close your eyes and breathe in slowly through your nose for a count of four. Hold the breath for a moment, then let it flow out, softly, through your mouth.',
  },
  {
    id: 'podcast',
    label: 'Podcast Intro',
    voice: 'am_echo',
    text: 'Welcome back to Curious Minds, the show where we chase big questions down small rabbit holes. I am your host, and today we are asking why cats always land on their feet.',
  },
  {
    id: 'news',
    label: 'News Anchor',
    voice: 'bf_isabella',
    text: 'Good evening. The town council has approved plans for a new riverside park, with construction due to begin next spring. Local residents have welcomed the decision.',
  },
  {
    id: 'tutorial',
    label: 'Tutorial',
    voice: 'af_sarah',
    text: 'Welcome to this beginner tutorial. In the next ten minutes, you will build your very first web page, step by step. No experience is needed, so let us get started.',
  },
]

/** 🇺🇸 for American voices, 🇬🇧 for British ones, 🌐 for every other voice. */
export function voiceFlag(voice: string): string {
  if (voice.startsWith('af_') || voice.startsWith('am_')) return '🇺🇸'
  if (voice.startsWith('bf_') || voice.startsWith('bm_')) return '🇬🇧'
  return '🌐'
}

/** A uniformly shuffled copy (Fisher-Yates). */
export function shuffled<T>(items: readonly T[], random: () => number = Math.random): T[] {
  const out = [...items]
  for (let i = out.length - 1; i > 0; i--) {
    const j = Math.floor(random() * (i + 1))
    ;[out[i], out[j]] = [out[j], out[i]]
  }
  return out
}
