// What the tests of the whole command surface share: every service double
// as a program (the cloud drive, TMDB, the music services, the subtitle
// services) and the stand-in recognition tool, every other service address
// on a closed port, a home folder of real media made with ffmpeg, the
// bridge over all of it, and a page of the bridge's origin to call from.
// Run inside tests/platform/run_in_keyring_session.sh (the cloud tokens and
// the TMDB key go to the Secret Service).
import { copyFileSync, mkdirSync, readFileSync, realpathSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";

import { startCloudDouble } from "./cloud-double.mjs";
import { bridgeSuite, closedServices, openBlankPage, pageInvoke, startSubtitlesDouble } from "./harness.mjs";
import { startTmdbDouble } from "./library-support.mjs";
import { png, startServicesDouble } from "./music-support.mjs";
import { ffmpeg, makeVideo, writeCues } from "./player-support.mjs";
import { makeAudio } from "./views-support.mjs";

// The command table as written down for the tests (tests/app/command_rows.tsv):
// name, owning area (its folder of src/), mode, context, and the arguments as "key: type".
export function listedCommands() {
  const text = readFileSync(new URL("../app/command_rows.tsv", import.meta.url), "utf8");
  return text
    .split("\n")
    .filter((line) => line && !line.startsWith("#"))
    .map((line) => {
      const [name, area, mode, context, args] = line.split("\t");
      return {
        name,
        area,
        mode,
        context: context === "-" ? [] : context.split(","),
        args:
          args === "-"
            ? []
            : args.split(", ").map((item) => {
                const [key, type] = item.split(": ");
                return { key, type: type.replace(/\?$/, ""), optional: type.endsWith("?") };
              }),
      };
    });
}

// The cloud drive of the tests: a film folder with a video, its same-name
// subtitle and a music folder. Ids and pick codes are fixed.
export const DRIVE = {
  films: "7100",
  film: { id: "7101", pickCode: "pc-film", name: "Arrival.2016.1080p.mp4" },
  filmSubtitle: { id: "7102", pickCode: "pc-film-srt", name: "Arrival.2016.1080p.zh.srt" },
  spare: { id: "7103", pickCode: "pc-spare", name: "Spare.mp4" },
  songs: "7200",
  song: { id: "7201", pickCode: "pc-song", name: "01 - Cloud Singer - Rain.mp3" },
};
const LEASE = `qelsecret-surface-lease-${process.pid}`;
export const WEB_COOKIE = `UID=20240101_A1; CID=qelsecret-surface-cid-${process.pid}; SEID=qelsecret-surface-seid; KID=qelsecret-surface-kid`;

// The TMDB catalogue of the tests: one film the local video is named after.
export const FILM = {
  kind: "movie",
  id: 329865,
  details: {
    title: "Arrival",
    original_title: "Arrival",
    release_date: "2016-11-11",
    overview: "Arrival 的简介",
    poster_path: "/arrival.png",
    genres: [{ id: 1, name: "剧情" }],
  },
};

function makeMedia(home) {
  const library = join(home, "Videos", "影库");
  const cues = writeCues(join(home, "cues.srt"), 8);
  // Two chapters, an audio track and an embedded subtitle track.
  const plain = makeVideo(join(home, "plain.mp4"), 8, { subtitle: cues });
  const chapters = join(home, "chapters.txt");
  writeFileSync(chapters, ";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=4000\ntitle=开场\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=4000\nEND=8000\ntitle=结尾\n");
  const film = join(library, "Arrival.2016.1080p.mp4");
  mkdirSync(library, { recursive: true });
  ffmpeg(["-i", plain, "-i", chapters, "-map", "0", "-map_chapters", "1", "-c", "copy", film]);
  const loose = join(home, "Videos", "散片");
  mkdirSync(loose, { recursive: true });
  copyFileSync(film, join(loose, "Loose.Clip.mp4"));
  const music = join(home, "Music", "乐库");
  const songs = [
    makeAudio(join(music, "Artist A", "Album One", "01 - Artist A - Morning.mp3"), 2),
    makeAudio(join(music, "Artist A", "Album One", "02 - Artist A - Noon.mp3"), 2),
  ];
  const picture = join(home, "Pictures", "cover.png");
  mkdirSync(dirname(picture), { recursive: true });
  writeFileSync(picture, png(48, [200, 40, 40]));
  const lyric = join(home, "Music", "Morning.lrc");
  writeFileSync(lyric, "[00:00.00]清晨的第一句\n[00:01.00]清晨的第二句\n");
  return {
    library: realpathSync(library),
    film: realpathSync(film),
    loose: realpathSync(loose),
    music: realpathSync(music),
    songs: songs.map((song) => realpathSync(song)),
    picture: realpathSync(picture),
    lyric: realpathSync(lyric),
    cues: realpathSync(cues),
  };
}

async function fillDrive(cloud, files) {
  await cloud.control("remember-secret", { secret: LEASE });
  await cloud.control("remember-secret", { secret: WEB_COOKIE });
  await cloud.control("profile", { user_id: 20240101, user_name: "命令表面测试用户" });
  await cloud.control("token-lifetime", { expiresIn: 7200 });
  await cloud.control("drive/items", {
    items: [
      { id: DRIVE.films, parentId: "0", name: "电影", folder: true },
      { ...DRIVE.film, parentId: DRIVE.films, size: 900000, updatedAt: "1700000300" },
      { ...DRIVE.filmSubtitle, parentId: DRIVE.films, size: 64, updatedAt: "1700000200" },
      { ...DRIVE.spare, parentId: DRIVE.films, size: 1000, updatedAt: "1700000100" },
      { id: DRIVE.songs, parentId: "0", name: "云端音乐", folder: true },
      { ...DRIVE.song, parentId: DRIVE.songs, size: 40000, updatedAt: "1700000100" },
    ],
  });
  await cloud.control("drive/cookie", { cookie: WEB_COOKIE });
  await cloud.control("media/web-cookie", { cookie: WEB_COOKIE });
  const expiry = Math.floor(Date.now() / 1000) + 86400;
  const ok = (data) => ({ state: true, code: 0, data });
  const host = (path) => `http://localhost:${cloud.port}${path}`;
  await cloud.control("media/serve", { path: "/media/film.mp4", file: files.film, requiredHeaders: { "X-Qel-Lease": LEASE }, contentType: "video/mp4" });
  await cloud.control("media/serve", { path: "/media/song.mp3", file: files.songs[0], contentType: "audio/mpeg" });
  await cloud.control("media/serve", { path: "/subs/film.srt", bytes: "1\n00:00:00,000 --> 00:00:08,000\n云端同名字幕\n", contentType: "text/plain" });
  await cloud.control("media/answer", {
    route: "play",
    key: DRIVE.film.pickCode,
    answer: ok({
      video_url: [
        { url: `${host("/media/film.mp4")}?t=${expiry}`, definition: 2, width: 320, height: 240, title: "高清", headers: { "X-Qel-Lease": LEASE } },
      ],
    }),
  });
  for (const [pickCode, path] of [
    [DRIVE.film.pickCode, "/media/film.mp4"],
    [DRIVE.filmSubtitle.pickCode, "/subs/film.srt"],
    [DRIVE.song.pickCode, "/media/song.mp3"],
  ]) {
    await cloud.control("media/answer", {
      route: "download",
      key: pickCode,
      answer: ok({ [pickCode]: { url: { url: `${host(path)}?t=${expiry}` } } }),
    });
  }
  await cloud.control("media/answer", { route: "subtitle", key: DRIVE.film.pickCode, answer: ok({ list: [] }) });
}

// Everything above as a suite (bridgeSuite with all the doubles), started
// before its tests and ended after them; besides bridgeSuite's members it
// has the media `files`, the picture as `pictureBase64` and as the music
// services' `imageUrl`, the program's `data` folder, a `page` of the
// bridge's origin and `call` from it, and `steerStandin(switches)`.
export function surfaceSuite() {
  const suite = bridgeSuite({
    doubles: { cloud: startCloudDouble, tmdb: startTmdbDouble, services: startServicesDouble, subtitles: startSubtitlesDouble },
    env: closedServices(),
    prepare: async (suite) => {
      const { cloud, tmdb, services, environment, home } = suite;
      const files = makeMedia(home);
      const standinControl = join(home, "standin-control.json");
      writeFileSync(standinControl, "{}");
      Object.assign(environment.env, {
        ZOZIVEDED_VIDEOCAPTIONER_BIN: process.env.ZOZ_VIDEOCAPTIONER_STANDIN,
        ZOZ_VIDEOCAPTIONER_STANDIN_CONTROL: standinControl,
      });
      await fillDrive(cloud, files);
      await tmdb.control("image", { path: FILM.details.poster_path, file: files.picture });
      await tmdb.control("title", FILM);

      const pictureBase64 = readFileSync(files.picture).toString("base64");
      const { url: imageUrl } = await services.control("image", { name: "cover.png", base64: pictureBase64, contentType: "image/png" });
      Object.assign(suite, {
        files,
        pictureBase64,
        imageUrl,
        data: join(environment.env.APPDATA, "com.zoziveded.desktop"),
        steerStandin: (switches) => writeFileSync(standinControl, JSON.stringify(switches)),
      });
    },
    started: async (suite) => {
      suite.page = await suite.browser.newPage();
      await openBlankPage(suite.page, suite.bridge.url);
    },
  });
  suite.call = (command, args = {}, label = "main") => pageInvoke(suite.page, command, args, label);
  return suite;
}

// Signs the bridge in through the double's QR flow.
export async function signIn(surface) {
  const begun = await surface.call("begin_qel_login", { forceRefresh: true });
  if (begun.value?.state !== "authorizing") throw new Error(`no login begun: ${JSON.stringify(begun)}`);
  await surface.cloud.control("qr-status", { status: 2 });
  const polled = await surface.call("poll_qel_login");
  if (polled.value?.state !== "signedIn") throw new Error(`not signed in: ${JSON.stringify(polled)}`);
}
