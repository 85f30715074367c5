import type { SelectOptionGroup } from '@/components/Select/types'
import { VOICE_GROUPS, voiceOptionLabel } from '@/lib/voices'

/**
 * The voice list as drop-down sections: heading = group name, value = key, label = "Name (gender)",
 * hint = the voice's language, so a chosen "Alpha (female)" still says whether it is Japanese or Hindi.
 */
export function voiceSelectGroups(): SelectOptionGroup[] {
  return VOICE_GROUPS.map((group) => ({
    label: group.name,
    options: group.voices.map((voice) => ({
      value: voice.key,
      label: voiceOptionLabel(voice),
      hint: group.name,
    })),
  }))
}

/** The voices whose name, language or key holds every word of `query`; empty groups go. */
export function searchVoiceGroups(groups: SelectOptionGroup[], query: string): SelectOptionGroup[] {
  const words = query.toLowerCase().split(/\s+/).filter(Boolean)
  if (!words.length) return groups
  return groups
    .map((group) => ({
      ...group,
      options: group.options.filter((option) => {
        const text = `${option.label} ${option.hint ?? ''} ${option.value}`.toLowerCase()
        return words.every((word) => text.includes(word))
      }),
    }))
    .filter((group) => group.options.length > 0)
}
