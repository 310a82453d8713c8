// Stand-in for a screen that is not built yet.
export function Placeholder({ title, icon, text }: { title: string; icon: string; text: string }) {
  return (
    <div className="flex min-h-full flex-col">
      <header className="titlebar-drag sticky top-0 z-10 border-b border-white/5 bg-bg-dark/80 px-8 py-5 backdrop-blur">
        <h1 className="text-xl font-bold text-white">{title}</h1>
      </header>
      <div className="flex flex-1 items-center justify-center p-8">
        <div className="card flex max-w-md flex-col items-center gap-3 text-center">
          <span className="material-icons text-primary" style={{ fontSize: 36 }}>
            {icon}
          </span>
          <p className="text-text-tertiary">{text}</p>
        </div>
      </div>
    </div>
  );
}
