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
