// The AI constants that the settings defaults and their load migrations are made of:
// provider presets, default prompts, the free gateway's services and the rule that places them.

export interface AiProvider {
  id: string;
  name: string;
  /** OpenAI-compatible base address; one containing "{" is unfinished and not used. */
  baseUrl: string;
  /** Second base address, used for a while after a network failure. */
  altUrl?: string;
  models: string[];
  /** No key is sent and none is asked for. */
  free?: boolean;
}

export interface PromptPreset {
  id: string;
  label: string;
  prompt: string;
}

/** The keychain account of an AI provider's key. */
export const providerKeyAccount = (providerId: string): string => `aiprov:${providerId}`;

/** The built-in free gateway. */
export const FREE_GATEWAY_ID = 'kilo';
export const FREE_GATEWAY_BASE = 'https://api.kilo.ai/api/gateway/v1';
export const freeGatewayModels: readonly string[] = [
  'nvidia/nemotron-3-ultra-550b-a55b:free',
  'nvidia/nemotron-3.5-super-vl:free',
];
/** A gateway model that is no longer offered; the load migrations remove it. */
export const retiredGatewayModel = 'minimax/minimax-m3.1-flash:free';

const FREE_GATEWAY_PREFIX = `prov:${FREE_GATEWAY_ID}:`;
export const gatewayService = (model: string): string => FREE_GATEWAY_PREFIX + model;
export const freeGatewayServices = (): string[] => freeGatewayModels.map(gatewayService);
export const isFreeGatewayService = (service: string): boolean => service.startsWith(FREE_GATEWAY_PREFIX);

export const aiProviderPresets: readonly AiProvider[] = [
  {
    id: 'nvidia',
    name: 'NVIDIA NIM',
    baseUrl: 'https://integrate.api.nvidia.com/v1',
    models: ['google/gemma-4-31b-it'],
    free: false,
  },
  {
    id: 'openrouter',
    name: 'OpenRouter',
    baseUrl: 'https://openrouter.ai/api/v1',
    models: ['google/gemma-4-31b-it:free'],
    free: false,
  },
  { id: FREE_GATEWAY_ID, name: 'Kilo', baseUrl: FREE_GATEWAY_BASE, models: [...freeGatewayModels], free: true },
  { id: 'llm7', name: 'LLM7', baseUrl: 'https://api.llm7.io/v1', models: ['fast', 'default'], free: true },
  {
    id: 'pollinations',
    name: 'Pollinations',
    baseUrl: 'https://text.pollinations.ai/openai',
    models: ['openai'],
    free: true,
  },
];

export const freePresetIds = (): string[] => aiProviderPresets.filter((p) => p.free).map((p) => p.id);

export const defaultAiServices = (): string[] => [
  ...freeGatewayServices(),
  'prov:llm7:fast',
  'prov:pollinations:openai',
];

export const defaultTranslationServices = (): string[] => [...freeGatewayServices(), 'google', 'prov:llm7:fast'];

/** Translation services that need no key. */
const KEYLESS_TRANSLATION = new Set(['google', 'lingva', 'mymemory']);

/** The provider id of a "prov:" service (the text up to the next colon), or null. */
export function serviceProvider(service: string): string | null {
  if (!service.startsWith('prov:')) return null;
  const rest = service.slice(5);
  const colon = rest.indexOf(':');
  return colon < 0 ? rest : rest.slice(0, colon);
}

/** A service is free when it is a keyless translation service or a model of a provider marked free. */
export function isFreeServiceAmong(service: string, providers: readonly Partial<AiProvider>[]): boolean {
  if (KEYLESS_TRANSLATION.has(service)) return true;
  const id = serviceProvider(service);
  return id !== null && providers.some((p) => p?.id === id && p.free === true);
}

/**
 * Without the gateway's services: when the gateway is on, the services that are not free come
 * first, then the gateway's current models, then the free ones; when off, the rest as it is.
 */
export function placeFreeGatewayServices(list: readonly string[], on: boolean, isFree: (s: string) => boolean): string[] {
  const rest = list.filter((s) => !isFreeGatewayService(s));
  if (!on) return rest;
  return [...rest.filter((s) => !isFree(s)), ...freeGatewayServices(), ...rest.filter((s) => isFree(s))];
}

export const AUTO_PROMPT_ID = 'pmtgfu8y0evdya';

export const defaultPrompts: readonly PromptPreset[] = [
  {
    id: AUTO_PROMPT_ID,
    label: '가사 의미',
    prompt: [
      `- {artist}의 "{title}" 가사의 의미를 그 배경과 함께 풀어서 한국어로 해설해줘: => 'Commentary' 섹션`,
      "- 그리고, 가사에 등장하는 주요 문장 및 표현, 단어들에 대해 핵심만 뽑아서 통통 튀는 1페이지 분량의 교육 컨텐츠 제공해줘 => 'English Session'",
      '  - 각 교육 항목마다 초급, 중급, 고급 으로 난이도를 구분해줘.',
    ].join('\n'),
  },
  { id: 'pmtgfu8y0fjc67', label: '곡 해설', prompt: '다음 곡을 한국어로 설명해줘 (배경·주제·평가): {artist} - {title}' },
  { id: 'pmtgfu8y0zu5rj', label: '아티스트', prompt: '{artist}는 어떤 아티스트인지 한국어로 소개해줘.' },
  { id: 'pmtgfu8y01v5ui', label: '비슷한 곡', prompt: '{artist} - {title}와 분위기가 비슷한 곡 10개를 한국어로 추천해줘.' },
];
