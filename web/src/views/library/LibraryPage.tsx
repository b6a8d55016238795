// The video library view. Signed out it shows the sign-in guide over the
// built-in poster wall; signed in it reads the library snapshot.
import { useEffect, useState } from "preact/hooks";

import { getLibrarySnapshot } from "../../bridge/library-bridge";
import type { CloudLoginState } from "../../cloud/account-bridge";
import { AppIcon } from "../../components/AppIcon";
import { errorMessage } from "../../shell/transport";

export interface LibraryPageProps {
  login: CloudLoginState;
  onOpenAccount: () => void;
}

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

function LibrarySignedIn() {
  const [error, setError] = useState("");
  const [loading, setLoading] = useState(true);
  useEffect(() => {
    getLibrarySnapshot().then(
      () => setLoading(false),
      (failure) => {
        setError(errorMessage(failure, "影库配置读取失败"));
        setLoading(false);
      },
    );
  }, []);
  return (
    <div class="content-page library-page">
      <header class="page-head">
        <div class="page-head-text">
          <h1 class="page-title">影库</h1>
        </div>
      </header>
      {error ? (
        <div class="local-library-error" role="alert">
          <span>{error}</span>
        </div>
      ) : null}
      {!loading ? (
        <div class="library-empty state-block">
          <AppIcon name="film" size={34} />
          <strong>暂无已刮削内容</strong>
          <span>先添加本地或 Qel 文件源，影库会在扫描后生成影片列表。</span>
        </div>
      ) : null}
    </div>
  );
}

export function LibraryPage({ login, onOpenAccount }: LibraryPageProps) {
  return login.state === "signedIn" ? <LibrarySignedIn /> : <LibraryIntro onOpenAccount={onOpenAccount} />;
}
