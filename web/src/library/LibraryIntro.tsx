// The library's sign-in guide: two rows of the built-in posters sliding in
// opposite directions behind the call to sign in.
const poster = (n: number) => `/assets/movie-posters/movie%20poster_${String(n).padStart(2, "0")}.webp`;

function PosterRow({ first, direction }: { first: number; direction: "top" | "bottom" }) {
  const posters = Array.from({ length: 10 }, (_, i) => poster(first + i));
  return (
    <div class="embedded-poster-row">
      <div class={`embedded-poster-track is-${direction}`}>
        {[0, 1].map((copy) => (
          <div class="embedded-poster-group" aria-hidden={copy === 1 ? "true" : undefined} key={copy}>
            {posters.map((src) => (
              <figure class="embedded-poster-card" key={src}>
                <img src={src} alt="" decoding="async" draggable={false} />
              </figure>
            ))}
          </div>
        ))}
      </div>
    </div>
  );
}

export function LibraryIntro({ onOpenAccount }: { onOpenAccount: () => void }) {
  return (
    <section class="library-intro embedded-poster-stage" aria-label="影库登录引导">
      <div class="embedded-poster-wall" aria-hidden="true">
        <PosterRow first={1} direction="top" />
        <PosterRow first={11} direction="bottom" />
      </div>
      <div class="embedded-poster-shade" />
      <div class="embedded-poster-content">
        <div class="embedded-poster-content-inner">
          <h1>你的电影，现在有了专属影库</h1>
          <p>登录后可手动匹配并打造自己的专属影库</p>
          <button type="button" class="primary-button" onClick={onOpenAccount}>
            登录 Qel Lumo
          </button>
        </div>
      </div>
      <div class="embedded-poster-vignette" />
    </section>
  );
}
