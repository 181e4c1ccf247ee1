// How long a thread's messages take to render: the first time (parsing), again on a poll
// refresh with unchanged content (memoised), and when mounted again (cached parse), each against
// a plain-text baseline measured in the same run. React runs its development build here, which
// is slower than the production build the page ships. Prints figures; asserts nothing about time.
import { act, cleanup, render } from "@testing-library/react";
import { expect, test } from "vitest";
import { MessageMarkdown } from "../../web/src/core/render";

const samples = [
  "Sure. Here is the plan:\n\n1. Read the **config** file\n2. Update `timeout` to 30 s\n3. Run the tests",
  "Done. The build passed; see https://ci.example.test/runs/42 for the log.",
  "```bash\nnpm ci\nnpm run build\n```\nThen restart the service.",
  "| file | lines |\n|---|---|\n| a.ts | 120 |\n| b.ts | 88 |",
  "I found two issues:\n- the retry loop never stops\n- the error text is lost\n\n> Fix both before release.",
  "```json\n{\"name\": \"demo\", \"version\": 2, \"tags\": [\"a\", \"b\"]}\n```",
  "Use <code>git status</code> first. Then *commit*.",
  "ok",
];

interface Message {
  id: string;
  content: string;
}

function thread(count: number): Message[] {
  return Array.from({ length: count }, (_, i) => ({ id: `m${i}`, content: `${samples[i % samples.length]} (#${i})` }));
}

function Rich({ messages }: { messages: Message[] }) {
  return (
    <div>
      {messages.map((m) => (
        <div key={m.id}>
          <MessageMarkdown content={m.content} />
        </div>
      ))}
    </div>
  );
}

function Plain({ messages }: { messages: Message[] }) {
  return (
    <div>
      {messages.map((m) => (
        <div key={m.id}>
          <span>{m.content}</span>
        </div>
      ))}
    </div>
  );
}

function time(run: () => void): number {
  const start = performance.now();
  run();
  return performance.now() - start;
}

function measure(View: typeof Rich, messages: Message[], refreshes: number) {
  let view: ReturnType<typeof render> | undefined;
  const first = time(() => {
    act(() => {
      view = render(<View messages={messages} />);
    });
  });
  let again = 0;
  for (let r = 0; r < refreshes; r++) {
    // A poll answer: new message objects, same ids and content.
    const refreshed = messages.map((m) => ({ ...m }));
    again += time(() => {
      act(() => {
        view!.rerender(<View messages={refreshed} />);
      });
    });
  }
  cleanup();
  // Mounted again, as when the thread is reopened.
  const remount = time(() => {
    act(() => {
      render(<View messages={messages.map((m) => ({ ...m }))} />);
    });
  });
  cleanup();
  return { first: first / messages.length, again: again / refreshes / messages.length, remount: remount / messages.length };
}

test("message rendering figures", () => {
  const messages = thread(400).map((m, i) => ({ ...m, content: `${m.content} [run ${Date.now()}-${i}]` }));
  // Warm up both paths (module loading, JIT).
  measure(Rich, thread(40), 2);
  measure(Plain, thread(40), 2);
  const rich = measure(Rich, messages, 10);
  const plain = measure(Plain, messages, 10);
  const lines = [
    `messages: ${messages.length}`,
    `first render, Markdown: ${rich.first.toFixed(3)} ms per message (plain text ${plain.first.toFixed(3)} ms; ratio ${(rich.first / plain.first).toFixed(2)})`,
    `refresh with unchanged content, Markdown (memoised): ${rich.again.toFixed(4)} ms per message (plain text ${plain.again.toFixed(4)} ms; ratio ${(rich.again / plain.again).toFixed(2)})`,
    `mounted again, Markdown (parsed once, cached by content): ${rich.remount.toFixed(3)} ms per message (plain text ${plain.remount.toFixed(3)} ms; ratio ${(rich.remount / plain.remount).toFixed(2)})`,
    `goal: at most 2 ms per message; first render ${rich.first <= 2 ? "meets" : "misses"} it, memoised refresh ${rich.again <= 2 ? "meets" : "misses"} it, mounted again ${rich.remount <= 2 ? "meets" : "misses"} it`,
  ];
  console.log(lines.join("\n"));
  expect(rich.first).toBeGreaterThan(0);
});
