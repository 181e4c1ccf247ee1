export function App() {
  return <div className="center-note">Opening Messages…</div>;
}
