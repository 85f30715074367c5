// The voices the user can pick, grouped by language. The key is what the
// speech engine understands: language letter, "f"/"m" for the gender, an
// underscore and the voice's name in lower case.

export type Gender = 'female' | 'male'

export interface Voice {
  key: string
  name: string
  gender: Gender
}

export interface VoiceGroup {
  key: string
  name: string
  voices: Voice[]
}

const GROUPS: ReadonlyArray<[key: string, name: string, voiceKeys: string[]]> = [
  [
    'american',
    'American English',
    [
      'af_heart',
      'af_alloy',
      'af_aoede',
      'af_bella',
      'af_jessica',
      'af_kore',
      'af_nicole',
      'af_nova',
      'af_river',
      'af_sarah',
      'af_sky',
      'am_adam',
      'am_echo',
      'am_eric',
      'am_fenrir',
      'am_liam',
      'am_michael',
      'am_onyx',
      'am_puck',
      'am_santa',
    ],
  ],
  [
    'british',
    'British English',
    [
      'bf_alice',
      'bf_emma',
      'bf_isabella',
      'bf_lily',
      'bm_daniel',
      'bm_fable',
      'bm_george',
      'bm_lewis',
    ],
  ],
  ['japanese', 'Japanese', ['jf_alpha', 'jf_gongitsune', 'jf_nezumi', 'jf_tebukuro', 'jm_kumo']],
  [
    'chinese',
    'Chinese',
    [
      'zf_xiaobei',
      'zf_xiaoni',
      'zf_xiaoxiao',
      'zf_xiaoyi',
      'zm_yunjian',
      'zm_yunxi',
      'zm_yunxia',
      'zm_yunyang',
    ],
  ],
  ['spanish', 'Spanish', ['ef_dora', 'em_alex', 'em_santa']],
  ['french', 'French', ['ff_siwis']],
  ['hindi', 'Hindi', ['hf_alpha', 'hf_beta', 'hm_omega', 'hm_psi']],
  ['italian', 'Italian', ['if_sara', 'im_nicola']],
  ['brazilian_portuguese', 'Brazilian Portuguese', ['pf_dora', 'pm_alex', 'pm_santa']],
]

function voiceFromKey(key: string): Voice {
  const rest = key.slice(3)
  return {
    key,
    name: rest.charAt(0).toUpperCase() + rest.slice(1),
    gender: key.charAt(1) === 'f' ? 'female' : 'male',
  }
}

/** Every group in display order, each with its voices in list order. */
export const VOICE_GROUPS: ReadonlyArray<VoiceGroup> = GROUPS.map(([key, name, keys]) => ({
  key,
  name,
  voices: keys.map(voiceFromKey),
}))

/** The grouped list keyed by group key (insertion order is display order). */
export const VOICES_BY_GROUP: Readonly<Record<string, Voice[]>> = Object.fromEntries(
  VOICE_GROUPS.map((group) => [group.key, group.voices]),
)

/** Heading of a group; an unknown key is shown with its first letter in upper case. */
export function groupDisplayName(groupKey: string): string {
  const group = VOICE_GROUPS.find((g) => g.key === groupKey)
  if (group) return group.name
  return groupKey.charAt(0).toUpperCase() + groupKey.slice(1)
}

/** Display name of a voice key; a key that is not in the list is returned as it is. */
export function voiceDisplayName(key: string): string {
  for (const group of VOICE_GROUPS) {
    const voice = group.voices.find((v) => v.key === key)
    if (voice) return voice.name
  }
  return key
}

/** Label of a voice in a drop-down, for example "Heart (female)". */
export function voiceOptionLabel(voice: Voice): string {
  return `${voice.name} (${voice.gender})`
}
