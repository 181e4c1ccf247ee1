import { Component, Suspense, type ReactNode } from "react";

interface BoundaryProps {
  /** Shown while the view's code loads. */
  loading: string;
  /** Shown with a "Reload" button when the view's code cannot be loaded; without it the error goes up. */
  failure?: string;
  children: ReactNode;
}

interface BoundaryState {
  failed: boolean;
}

/** Loads a lazy view with its loading text, and offers a reload when its code cannot be fetched. */
export class ViewBoundary extends Component<BoundaryProps, BoundaryState> {
  override state: BoundaryState = { failed: false };

  static getDerivedStateFromError(): BoundaryState {
    return { failed: true };
  }

  override render() {
    if (this.state.failed) {
      return (
        <div className="center-note" role="alert">
          <p>{this.props.failure ?? "Couldn’t load this view. Check your connection and reload."}</p>
          <button type="button" className="button" onClick={() => window.location.reload()}>
            Reload
          </button>
        </div>
      );
    }
    return <Suspense fallback={<div className="center-note">{this.props.loading}</div>}>{this.props.children}</Suspense>;
  }
}
