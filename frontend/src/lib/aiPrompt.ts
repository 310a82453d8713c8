// The question the inspector hands to an AI assistant about one item, and
// the assistant's URL that carries it.
import { formatBytes } from './format';

export interface AiEngine {
  id: string;
  label: string;
  icon: string;
  /** Icon colour class. */
  colour: string;
  origin: string;
  /** Path and query the encoded question is appended to. */
  query: string;
}

export const AI_ENGINES: readonly AiEngine[] = [
  { id: 'claude', label: 'Claude', icon: 'auto_awesome', colour: 'text-orange-400', origin: 'https://claude.ai', query: '/new?q=' },
  { id: 'chatgpt', label: 'ChatGPT', icon: 'smart_toy', colour: 'text-green-400', origin: 'https://chatgpt.com', query: '/?q=' },
  {
    id: 'perplexity',
    label: 'Perplexity',
    icon: 'travel_explore',
    colour: 'text-purple-400',
    origin: 'https://www.perplexity.ai',
    query: '/search?q=',
  },
];

/**
 * The path with the home folder's owner name replaced, so the question does
 * not carry the user's account name: /Users/<name> and, here, /home/<name>
 * become /Users/myname and /home/myname. /root names no person and stays.
 */
export function anonymisePath(path: string): string {
  const m = /^\/(Users|home)\/[^/]+(?=\/|$)/.exec(path);
  return m ? `/${m[1]}/myname${path.slice(m[0].length)}` : path;
}

/** How the question names the computer: the assistant must not judge a Linux path by macOS rules. */
export function machineWord(platform: string): string {
  return platform.startsWith('Mac') ? 'Mac' : 'Linux computer';
}

export function aiQuestion(path: string, size: number, platform: string): string {
  return [
    `On my ${machineWord(platform)}, "${anonymisePath(path)}" shows ${formatBytes(size)}. What exactly is it? Is it safe to delete?`,
    'Please answer in bullet points starting with emoji and structure it like this:',
    '🔎 Safe to delete? (✅ Yes / ❌ No / ⚖️ Depends — explain briefly)',
    '📦 What is it?',
    '⚠️ Reason',
    '🧹 Suggestions (if applicable)',
    'Keep the answer clear, brief, concise, and easy to understand.',
  ].join('\n');
}

/** The assistant's page with the question; encodeURIComponent leaves exactly A-Z a-z 0-9 - _ . ! ~ * ' ( ). */
export function aiUrl(engine: AiEngine, path: string, size: number, platform: string): string {
  // A lone surrogate would make encodeURIComponent throw.
  const text = aiQuestion(path, size, platform).replace(LONE_SURROGATE, '\uFFFD');
  return engine.origin + engine.query + encodeURIComponent(text);
}

const LONE_SURROGATE = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g;

export function platformText(): string {
  try {
    return typeof navigator !== 'undefined' ? (navigator.platform ?? '') : '';
  } catch {
    return '';
  }
}
