interface QueryLike {
  isError: boolean;
  refetch: () => unknown;
}

/** "Loading …" while there is no data; "Couldn’t load …" with Retry on failure. */
export function LoadingRule({ name, query }: { name: string; query: QueryLike }) {
  if (query.isError) {
    return (
      <p className="powers-state" role="alert">
        Couldn’t load {name}.{" "}
        <button type="button" className="link-button" onClick={() => void query.refetch()}>
          Retry
        </button>
      </p>
    );
  }
  return <p className="powers-state">Loading {name}…</p>;
}
