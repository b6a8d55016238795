// What the music views' browser tests share: the music services double as a
// program, a signed-in bridge against the cloud double, and a folder of
// generated audio laid out as artist and album folders.
import assert from "node:assert/strict";
import { join } from "node:path";
import { deflateSync } from "node:zlib";

import { startCloudDouble } from "./cloud-double.mjs";
import { bridgeSuite, openBlankPage, pageInvoke, startDoubleProgram, startSuite } from "./harness.mjs";
import { makeAudio } from "./views-support.mjs";

export const startServicesDouble = () => startDoubleProgram(process.env.ZOZ_MUSIC_SERVICES_DOUBLE_BIN, "music services");

// The set-up of a music suite (bridgeSuite with two doubles and sound):
// the cloud double and the music services double, a bridge with both whose
// sound goes to a PulseAudio null sink, signed in through the QR flow, and
// a browser; its members (`cloud`, `services`, `environment`, `bridge`,
// `browser`) are there once the suite's own `before` hooks run.
const signedInMusic = {
  doubles: { cloud: startCloudDouble, services: startServicesDouble },
  audio: true,
  prepare: async ({ cloud }) => {
    await cloud.control("profile", { user_id: 20240101, user_name: "音乐测试用户" });
    await cloud.control("token-lifetime", { expiresIn: 7200 });
  },
  started: async ({ cloud, bridge, browser }) => {
    const blank = await browser.newPage();
    await openBlankPage(blank, bridge.url);
    const begun = await pageInvoke(blank, "begin_qel_login", { forceRefresh: true });
    assert.equal(begun.value?.state, "authorizing", JSON.stringify(begun));
    await cloud.control("qr-status", { status: 2 });
    const polled = await pageInvoke(blank, "poll_qel_login");
    assert.equal(polled.value?.state, "signedIn", JSON.stringify(polled));
    await blank.close();
  },
};
export const signedInMusicSuite = () => bridgeSuite(signedInMusic);
// The same, started at once outside a test suite; `stop` ends it.
export const startSignedInMusic = () => startSuite(signedInMusic);

// A music folder: two artists, three albums, five tracks. The first track
// lasts 40 s and the others 4 s unless `seconds` gives each its length.
export function makeMusicFolder(root, seconds = [40, 4, 4, 4, 4]) {
  const files = [
    ["Artist A", "Album One", "01 - Artist A - Morning.mp3"],
    ["Artist A", "Album One", "02 - Artist A - Noon.mp3"],
    ["Artist A", "Album Two", "01 - Artist A - Evening.mp3"],
    ["Artist B", "Album Three", "01 - Artist B - Night.mp3"],
    ["Artist B", "Album Three", "02 - Artist B - Dawn.mp3"],
  ];
  return files.map((parts, index) => makeAudio(join(root, ...parts), seconds[index]));
}

// Opens the main window's music view, signed in.
export async function openMusicView(page) {
  await page.locator(".account-chip.is-logged").waitFor();
  await page.getByRole("button", { name: "乐库" }).first().click();
  await page.locator(".music-library-head").waitFor();
}

// A PNG of one colour, made here.
export function png(side, [r, g, b]) {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (bytes) => {
    let c = 0xffffffff;
    for (const byte of bytes) c = crcTable[(c ^ byte) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const length = Buffer.alloc(4);
    length.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type, "ascii"), data]);
    const sum = Buffer.alloc(4);
    sum.writeUInt32BE(crc(body));
    return Buffer.concat([length, body, sum]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(side, 0);
  header.writeUInt32BE(side, 4);
  header.set([8, 2, 0, 0, 0], 8);
  const rows = [];
  for (let y = 0; y < side; y++) {
    rows.push(Buffer.from([0]));
    for (let x = 0; x < side; x++) rows.push(Buffer.from([r, g, b]));
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", header),
    chunk("IDAT", deflateSync(Buffer.concat(rows))),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}


// Answers in the shapes the music services really send (the double's
// replies:: makers in C++ write the same): Kugou's song search lists its
// songs at data.lists, names marked with <em>; its lyric candidates carry
// their ids as texts.
export function kugouSongSearch(songs) {
  const lists = songs.map(({ hash, name, singer, seconds, album = "Album" }, n) => ({
    SongName: name,
    OwnerCount: 1000 + n,
    Bitrate: 128,
    ExtName: "mp3",
    OriSongName: name.replace(/<\/?em>/g, ""),
    Grp: {},
    FileHash: hash,
    SQFileHash: `SQ${hash}`,
    HQFileHash: `HQ${hash}`,
    Type: "audio",
    FileName: `${singer.replace(/<\/?em>/g, "")} - ${name.replace(/<\/?em>/g, "")}`,
    AlbumID: String(8025900 + n),
    ID: String(103880100 + n),
    AlbumName: album,
    Duration: seconds,
    HQDuration: seconds,
    SQDuration: seconds,
    SingerId: [6792],
    SingerName: singer,
    Privilege: 8,
  }));
  return {
    status: 1,
    error_code: 0,
    data: { page: 1, tab: "全部", lists, chinesecount: 4, searchfull: 1, aggregation: [{ key: "DJ", count: 0 }], total: songs.length, pagesize: 8 },
  };
}

export function kugouLyricCandidates(id, accesskey, durationMs) {
  return {
    status: 200,
    info: "OK",
    errcode: 200,
    errmsg: "OK",
    proposal: id,
    candidates: [{ id, product_from: "ugc", accesskey, can_score: true, duration: durationMs, krctype: 2, score: 60, download_id: id }],
    ugccandidates: [],
    artists: [],
    ai_candidates: [],
  };
}

// A Deezer artist: one without a picture keeps an empty image hash in
// every picture address.
export function deezerArtist(imageBase, id, name, hash) {
  const picture = (size) => `${imageBase}/images/artist/${hash}/${size}-000000-80-0-0.jpg`;
  return {
    id,
    name,
    link: `https://www.deezer.com/artist/${id}`,
    picture: `https://api.deezer.com/artist/${id}/image`,
    picture_small: picture("56x56"),
    picture_medium: picture("250x250"),
    picture_big: picture("500x500"),
    picture_xl: picture("1000x1000"),
    nb_album: hash ? 32 : 0,
    nb_fan: 4046,
    radio: true,
    tracklist: `https://api.deezer.com/artist/${id}/top?limit=50`,
    type: "artist",
  };
}
