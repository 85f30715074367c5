/** The base URL of the server's OpenAI-style routes on this machine. */
export function baseUrl(port: number): string {
  return `http://localhost:${port}/v1`
}

export interface ClientHint {
  name: string
  text: string
}

/** One line per client: where its settings take the base URL, the key and the voice. */
export function clientHints(port: number): ClientHint[] {
  const base = baseUrl(port)
  return [
    {
      name: 'Open WebUI',
      text: `Settings → Audio → Text-to-Speech engine "OpenAI": API base URL ${base}, the API key (any text when none is set), voice af_heart, model kokoro.`,
    },
    {
      name: 'SillyTavern',
      text: `TTS provider "OpenAI Compatible": endpoint ${base}/audio/speech, the API key, model kokoro, a voice such as af_heart.`,
    },
    {
      name: 'Home Assistant',
      text: `An OpenAI-compatible text-to-speech integration with the base URL ${base}, the API key and model kokoro.`,
    },
  ]
}
