import { describe, expect, it } from 'vitest'
import {
  VOICE_GROUPS,
  VOICES_BY_GROUP,
  groupDisplayName,
  voiceDisplayName,
  voiceOptionLabel,
} from './voices'

describe('voice list', () => {
  it('holds 54 unique keys in nine groups, each key matching its group letter and gender', () => {
    const counts = VOICE_GROUPS.map((g) => [g.key, g.voices.length])
    expect(counts).toEqual([
      ['american', 20],
      ['british', 8],
      ['japanese', 5],
      ['chinese', 8],
      ['spanish', 3],
      ['french', 1],
      ['hindi', 4],
      ['italian', 2],
      ['brazilian_portuguese', 3],
    ])
    const keys = VOICE_GROUPS.flatMap((g) => g.voices.map((v) => v.key))
    expect(new Set(keys).size).toBe(54)
    const letters = ['a', 'b', 'j', 'z', 'e', 'f', 'h', 'i', 'p']
    VOICE_GROUPS.forEach((group, i) => {
      for (const voice of group.voices) {
        expect(voice.key[0]).toBe(letters[i])
        expect(voice.gender).toBe(voice.key[1] === 'f' ? 'female' : 'male')
      }
    })
    expect(Object.keys(VOICES_BY_GROUP)).toEqual(VOICE_GROUPS.map((g) => g.key))
  })

  it.each([
    ['af_heart', 'Heart'],
    ['zm_yunxi', 'Yunxi'],
    ['am_santa', 'Santa'],
    ['jf_gongitsune', 'Gongitsune'],
    ['xx_unknown', 'xx_unknown'],
    ['', ''],
  ])('display name of %j is %j', (key, name) => {
    expect(voiceDisplayName(key)).toBe(name)
  })

  it.each([
    ['brazilian_portuguese', 'Brazilian Portuguese'],
    ['american', 'American English'],
    ['klingon', 'Klingon'],
  ])('group heading of %s is %s', (key, name) => {
    expect(groupDisplayName(key)).toBe(name)
  })

  it('labels a drop-down item with the name and gender', () => {
    expect(voiceOptionLabel(VOICE_GROUPS[0].voices[0])).toBe('Heart (female)')
    expect(voiceOptionLabel(VOICE_GROUPS[3].voices[5])).toBe('Yunxi (male)')
  })
})
