import { describe, expect, it } from 'vitest';

import { AI_ENGINES, aiQuestion, aiUrl, anonymisePath } from '../../src/lib/aiPrompt';

const LINES_AFTER_FIRST = [
  'Please answer in bullet points starting with emoji and structure it like this:',
  '🔎 Safe to delete? (✅ Yes / ❌ No / ⚖️ Depends — explain briefly)',
  '📦 What is it?',
  '⚠️ Reason',
  '🧹 Suggestions (if applicable)',
  'Keep the answer clear, brief, concise, and easy to understand.',
];

describe('anonymisePath', () => {
  it.each([
    ['/Users/ann/Movies/clip.mov', '/Users/myname/Movies/clip.mov'],
    ['/Users/ann', '/Users/myname'],
    ['/home/ann/.cache/pip', '/home/myname/.cache/pip'],
    ['/home/ann', '/home/myname'],
    ['/root/.cache', '/root/.cache'],
    ['/Users', '/Users'],
    ['/Users/', '/Users/'],
    ['/data/Users/ann', '/data/Users/ann'],
    ['/homeless/ann', '/homeless/ann'],
  ])('%s → %s', (path, shown) => {
    expect(anonymisePath(path)).toBe(shown);
  });
});

describe('aiQuestion', () => {
  it('has seven lines and no line feed at the end', () => {
    const q = aiQuestion('/Users/ann/Movies/clip.mov', 2_500_000_000, 'MacIntel');
    expect(q.split('\n')).toEqual([
      'On my Mac, "/Users/myname/Movies/clip.mov" shows 2.50 GB. What exactly is it? Is it safe to delete?',
      ...LINES_AFTER_FIRST,
    ]);
  });

  it('names this platform, so the assistant judges the path by its rules', () => {
    const first = aiQuestion('/home/ann/.cache', 1000, 'Linux x86_64').split('\n')[0];
    expect(first).toBe('On my Linux computer, "/home/myname/.cache" shows 1.00 KB. What exactly is it? Is it safe to delete?');
  });
});

describe('aiUrl', () => {
  it.each([
    ['claude', 'https://claude.ai/new?q='],
    ['chatgpt', 'https://chatgpt.com/?q='],
    ['perplexity', 'https://www.perplexity.ai/search?q='],
  ])('%s opens %s with the encoded question', (id, prefix) => {
    const engine = AI_ENGINES.find((e) => e.id === id)!;
    const url = aiUrl(engine, '/Users/ann/a b&c?.mov', 5, 'MacIntel');
    expect(url.startsWith(prefix)).toBe(true);
    const encoded = url.slice(prefix.length);
    // Only the unreserved marks stay; everything else is percent-encoded.
    expect(encoded).toMatch(/^[A-Za-z0-9\-_.!~*'()%]+$/);
    expect(encoded).toContain('%22%2FUsers%2Fmyname%2Fa%20b%26c%3F.mov%22');
    expect(encoded).toContain('%0A');
    expect(decodeURIComponent(encoded)).toBe(aiQuestion('/Users/ann/a b&c?.mov', 5, 'MacIntel'));
  });

  it('survives a name with a lone surrogate', () => {
    expect(() => aiUrl(AI_ENGINES[0], '/tmp/\uD800x', 1, 'Linux')).not.toThrow();
  });
});
