// What the library page's browser tests share: the TMDB double as a
// program with the catalogue they match against, the set-up of a suite, a
// signed-in main page (through the cloud double's QR flow) and the library
// view.
import { join } from "node:path";

import { startCloudDouble } from "./cloud-double.mjs";
import { bridgeSuite, pageInvoke, startDoubleProgram } from "./harness.mjs";
import { ffmpeg } from "./views-support.mjs";

export async function startTmdbDouble() {
  const double = await startDoubleProgram(process.env.ZOZ_TMDB_DOUBLE_BIN, "TMDB");
  return {
    ...double,
    requests: async (route) => (await double.control("requests")).filter((r) => route === undefined || r.route === route),
  };
}

const movie = (id, title, date, poster) => ({
  kind: "movie",
  id,
  details: { title, original_title: title, release_date: date, overview: `${title} 的简介`, poster_path: poster, genres: [{ id: 1, name: "剧情" }] },
});

// The catalogue of the TMDB double: the films Arrival (329865) and Heat
// (949), and the series Dark (70523) with the titles of two episodes of
// season 1 and one of season 2; each with a poster of the double's image
// server, one image made in `home`.
async function addTmdbCatalogue(tmdb, home) {
  const poster = join(home, "poster.png");
  ffmpeg(["-f", "lavfi", "-i", "color=c=0x3366aa:s=120x180", "-frames:v", "1", poster]);
  for (const path of ["/arrival.png", "/dark.png", "/heat.png"]) await tmdb.control("image", { path, file: poster });
  await tmdb.control("title", movie(329865, "Arrival", "2016-11-11", "/arrival.png"));
  await tmdb.control("title", movie(949, "Heat", "1995-12-15", "/heat.png"));
  await tmdb.control("title", {
    kind: "tv",
    id: 70523,
    details: { name: "Dark", original_name: "Dark", first_air_date: "2017-12-01", overview: "Dark 的简介", poster_path: "/dark.png", genres: [{ id: 2, name: "科幻" }] },
  });
  await tmdb.control("season", { seriesId: 70523, season: 1, episodes: [{ episode_number: 1, name: "秘密" }, { episode_number: 2, name: "谎言" }] });
  await tmdb.control("season", { seriesId: 70523, season: 2, episodes: [{ episode_number: 1, name: "开端" }] });
}

// The set-up of a library suite (bridgeSuite with two doubles): the cloud
// double with a profile, the TMDB double with the catalogue above, an
// environment for both, what `prepare(suite)` makes in its home folder and
// scripts on the doubles, the bridge and Chromium. A suite that restarts
// the bridge does so through `suite.restartBridge`.
export function librarySuite(prepare = async (_suite) => {}) {
  return bridgeSuite({
    doubles: { cloud: startCloudDouble, tmdb: startTmdbDouble },
    prepare: async (suite) => {
      await suite.cloud.control("profile", { user_id: 20240101, user_name: "影库测试用户" });
      await addTmdbCatalogue(suite.tmdb, suite.home);
      await prepare(suite);
    },
  });
}

// Signs the main page in through the cloud double and shows the library.
export async function signIn(page, cloud) {
  await pageInvoke(page, "begin_qel_login", { forceRefresh: true });
  await cloud.control("qr-status", { status: 2 });
  const answer = await pageInvoke(page, "poll_qel_login");
  if (answer.value?.state !== "signedIn") throw new Error(`not signed in: ${JSON.stringify(answer.value)}`);
  await page.reload();
  await page.waitForSelector(".account-chip.is-logged");
}

export async function showLibrary(page) {
  await page.locator('.nav-list button[title="影库"]').click();
  await page.locator(".library-react, .library-intro").first().waitFor();
}

export const cardTitles = (page) => page.locator(".library-poster-card .library-poster-overlay-copy strong").allTextContents();
