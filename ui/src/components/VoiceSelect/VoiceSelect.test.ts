import { describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import VoiceSelect from './VoiceSelect.vue'
import { searchVoiceGroups, voiceSelectGroups } from './groups'

describe('VoiceSelect', () => {
  it("names the chosen voice's language, so voices of the same name stay apart", () => {
    for (const [key, shown] of [
      ['jf_alpha', 'Alpha (female) · Japanese'],
      ['hf_alpha', 'Alpha (female) · Hindi'],
      ['pm_santa', 'Santa (male) · Brazilian Portuguese'],
    ]) {
      const w = mount(VoiceSelect, { props: { modelValue: key } })
      expect(w.text().replace(/\s+/g, ' ').trim()).toBe(shown)
      w.unmount()
    }
  })

  it('gives every item its language beside the label', () => {
    const groups = voiceSelectGroups()
    expect(groups.flatMap((g) => g.options)).toHaveLength(54)
    for (const group of groups) {
      for (const option of group.options) expect(option.hint).toBe(group.label)
    }
    expect(groups[0]!.options[0]).toEqual({
      value: 'af_heart',
      label: 'Heart (female)',
      hint: 'American English',
    })
  })

  it.each([
    ['emma', ['bf_emma']],
    ['  EMMA ', ['bf_emma']],
    ['british female', ['bf_alice', 'bf_emma', 'bf_isabella', 'bf_lily']],
    ['am_ad', ['am_adam']],
    ['no such voice', []],
  ])('searching %j finds %j', (query, keys) => {
    const found = searchVoiceGroups(voiceSelectGroups(), query)
    expect(found.flatMap((g) => g.options.map((o) => o.value))).toEqual(keys)
    expect(found.every((g) => g.options.length > 0)).toBe(true)
  })

  it('lists every voice for an empty search', () => {
    expect(searchVoiceGroups(voiceSelectGroups(), ' ')).toEqual(voiceSelectGroups())
  })
})
