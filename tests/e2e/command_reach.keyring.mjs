// Every command of the table, once, from a page of the browser bridge, with
// minimal valid arguments, against the service doubles, real media and a
// data folder the calls themselves fill: each call reaches its body and
// answers its result, or one of the error codes its command may answer;
// never "Command … not found" and never the argument error. Commands of a
// playback window are called as that window ("player-1"). Runs inside
// tests/platform/run_in_keyring_session.sh.
import assert from "node:assert/strict";
import { before, describe, it } from "node:test";

import { storeCookie } from "./cloud-double.mjs";
import { localMedia, until } from "./player-support.mjs";
import { DRIVE, FILM, WEB_COOKIE, listedCommands, signIn, surfaceSuite } from "./surface-support.mjs";

const PLAYER = "player-1";
const isStatus = (value) => typeof value?.available === "boolean" && typeof value?.state === "string";
const isSnapshot = (value) => Array.isArray(value?.entries) && Array.isArray(value?.sources);
const isCatalog = (value) => Array.isArray(value?.entries) && Array.isArray(value?.sources);
const isUsage = (value) => typeof value === "object" && value !== null && !Array.isArray(value);
const isTextOrNull = (value) => value === null || typeof value === "string";
const isLoginState = (state) => (value) => value?.state === state;

// The calls, in the order they run: a later call may use what an earlier
// one answered (kept in `s`). Each entry: the command, its arguments (or a
// function of `s` giving them), the calling window, and either `check`
// (the call resolves and its value passes) or `codes` (it is rejected with
// one of these error codes). `then` runs after the call.
function calls(surface) {
  const { files, cloud, tmdb, subtitles } = surface;
  const film = localMedia(files.film);
  const lyric = { title: "Morning", artist: "Artist A", lyric: "[00:00.00]清晨\n[00:01.00]第二句", source: "lrclib", durationMs: 2000 };
  const metadata = {
    title: "Arrival",
    originalTitle: "Arrival",
    year: "2016",
    kind: "电影",
    overview: "语言学家与来客",
    rating: 8,
    genres: ["剧情"],
    director: "导演",
    cast: ["演员"],
    certification: "",
    collectionName: "",
    productionCompanies: [],
    countries: [],
    originalLanguage: "en",
    languages: ["en"],
    tags: [],
    mediaRole: "main",
    extraType: "",
    lockedFields: ["title"],
  };
  return [
    // The application: client state and launch arguments.
    { name: "greet", args: { name: "表面" }, check: (v) => v === "Hello, 表面! You've been greeted from C++!" },
    { name: "get_migration_status", check: (v) => typeof v.schemaVersion === "number" && typeof v.features === "object" },
    { name: "take_open_arguments", check: (v) => Array.isArray(v) && v.length === 0 },
    { name: "write_client_state", args: { name: "search-history.json", value: ["电影"] }, check: (v) => v === null },
    { name: "read_client_state", args: { name: "search-history.json" }, check: (v) => JSON.stringify(v) === '["电影"]' },
    { name: "upsert_recent_history", args: { entry: { ...film, id: `local:${files.film}`, updatedAt: Date.now() } }, check: (v) => v === null },

    // The cloud session: signed out, then signed in through the QR flow.
    { name: "get_qel_session", check: isLoginState("signedOut") },
    { name: "restore_qel_session", check: isLoginState("signedOut") },
    {
      name: "begin_qel_login",
      args: { forceRefresh: true },
      check: (v) => v.state === "authorizing" && typeof v.qrCodeUrl === "string",
      then: () => cloud.control("qr-status", { status: 2 }),
    },
    { name: "poll_qel_login", check: (v) => v.state === "signedIn" && v.profile?.userName === "命令表面测试用户", then: () => storeCookie(WEB_COOKIE) },

    // Cloud files.
    { name: "list_qel_files", args: { parentId: DRIVE.films, forceRefresh: true }, check: (v) => v.some((item) => item.name === DRIVE.film.name) },
    { name: "search_qel_files", args: { query: "Arrival" }, check: (v) => v.total === 2 && v.items.some((item) => item.pickCode === DRIVE.film.pickCode) },
    { name: "search_qel_files_advanced", args: { query: "Arrival", parentId: "0", offset: 0, options: { filesOnly: true }, includeHidden: false }, check: (v) => v.items.some((item) => item.pickCode === DRIVE.film.pickCode) },
    { name: "get_qel_hidden_content_capability", check: (v) => typeof v.available === "boolean" },
    { name: "set_qel_hidden_visibility", args: { showHidden: true, safePassword: "135790" }, check: (v) => typeof v === "boolean" },
    { name: "create_qel_folder", args: { parentId: "0", name: "命令表面" }, check: (v) => v.name === "命令表面", keep: (s, v) => (s.folder = v.id) },
    { name: "rename_qel_file", args: (s) => ({ fileId: s.folder, newName: "命令表面二", parentId: "0" }), check: (v) => v === null },
    { name: "set_qel_file_star", args: { fileId: DRIVE.spare.id, starred: true }, check: (v) => v === null },
    { name: "set_qel_files_star", args: { fileIds: [DRIVE.spare.id], starred: false, parentIds: [DRIVE.films] }, check: (v) => v === null },
    { name: "copy_qel_files", args: (s) => ({ fileIds: [DRIVE.spare.id], toCid: s.folder, sourceParentIds: [DRIVE.films] }), check: (v) => v === null },
    { name: "move_qel_files", args: (s) => ({ fileIds: [DRIVE.spare.id], toCid: s.folder, sourceParentIds: [DRIVE.films] }), check: (v) => v === null },
    { name: "create_qel_share", args: { fileIds: [DRIVE.film.id] }, check: (v) => typeof v.shareUrl === "string" && v.title === DRIVE.film.name },
    { name: "delete_qel_files", args: (s) => ({ fileIds: [s.folder], parentId: "0" }), check: (v) => v === null },
    { name: "report_qel_playback_history", args: { pickCode: DRIVE.film.pickCode, kind: "视频", time: 3, watchEnd: false }, check: (v) => v === null },
    { name: "get_qel_playback_history", args: { pickCode: DRIVE.film.pickCode, kind: "视频" }, check: (v) => v.time === 3 },

    // Cloud media.
    { name: "resolve_qel_file_url", args: { pickCode: DRIVE.film.pickCode, fileName: DRIVE.film.name }, check: (v) => /\/media\/film\.mp4/.test(v.url) },
    { name: "get_qel_video_qualities", args: { pickCode: DRIVE.film.pickCode, includeOrigin: true }, check: (v) => v.qualities.length > 0 && typeof v.defaultQualityId === "string" },
    { name: "get_qel_media_thumbnail", args: { pickCode: DRIVE.film.pickCode, kind: "视频" }, check: isTextOrNull },
    {
      name: "prepare_qel_matching_subtitles",
      args: { pickCode: DRIVE.film.pickCode, parentId: DRIVE.films, videoFileName: DRIVE.film.name },
      check: (v) => v.length === 1 && v[0].id === DRIVE.filmSubtitle.pickCode && v[0].format === "SRT",
    },

    // A playback window and its playback core session.
    {
      name: "open_playback_window",
      args: { media: film, presentation: "window" },
      check: (v) => v.label === PLAYER,
      then: () => surface.bridge.windowOpened(PLAYER),
    },
    { name: "get_playback_window_media", label: PLAYER, check: (v) => v.title === film.title && v.path === files.film },
    { name: "configure_playback_window", label: PLAYER, args: { videoWidth: 320, videoHeight: 240, resizeToVideo: false }, check: (v) => v === null },
    { name: "set_playback_window_controls_visible", label: PLAYER, args: { visible: true }, check: (v) => v === null },
    { name: "replace_playback_window_media", args: { media: film, label: PLAYER }, check: (v) => v === null },
    { name: "initialize_native_video", label: PLAYER, check: (v) => v === false },
    { name: "get_native_video_available", label: PLAYER, check: (v) => typeof v === "boolean" },
    { name: "set_native_video_visible", label: PLAYER, args: { visible: false }, check: (v) => v === null },
    { name: "set_native_video_frame", label: PLAYER, args: { x: 0, y: 0, width: 320, height: 240 }, check: (v) => v === null },
    { name: "set_native_video_gravity", label: PLAYER, args: { mode: 1 }, check: (v) => v === null },
    { name: "set_native_video_color_adjustments", label: PLAYER, args: { brightness: 0, contrast: 1, saturation: 1, hueDegrees: 0 }, check: (v) => v === null },
    { name: "set_hardware_acceleration_enabled", args: { enabled: false }, check: (v) => v === false },
    { name: "get_hardware_acceleration_enabled", check: (v) => v === false },
    { name: "get_local_media_core_frame", args: { path: files.film }, check: (v) => v.width > 0 && v.height > 0 },
    {
      name: "open_playback_core_media",
      label: PLAYER,
      args: { path: files.film },
      check: (v) => isStatus(v) && v.mediaPath === files.film,
      then: () => until(() => surface.call("get_playback_core_status", {}, PLAYER), (a) => a.value?.state === "ready", 20_000, "the medium ready"),
    },
    { name: "play_playback_core", label: PLAYER, check: isStatus },
    { name: "get_playback_core_status", label: PLAYER, check: (v) => isStatus(v) && v.duration > 7 },
    { name: "get_playback_core_projection", label: PLAYER, check: (v) => typeof v === "object" && v !== null },
    {
      name: "get_playback_core_media_info",
      label: PLAYER,
      check: (v) => v.audioTracks.length === 1 && v.subtitleTracks.length === 1 && v.chapters.length === 2,
      keep: (s, v) => Object.assign(s, { audioTrack: v.audioTracks[0].trackIndex, subtitleTrack: v.subtitleTracks[0].trackIndex }),
    },
    { name: "select_playback_core_subtitle_track", label: PLAYER, args: (s) => ({ index: s.subtitleTrack }), check: isStatus },
    { name: "get_playback_core_subtitle", label: PLAYER, args: { offsetSeconds: 0 }, check: (v) => v === null || typeof v === "object" },
    { name: "load_playback_core_external_subtitle", label: PLAYER, args: { path: files.cues }, check: isStatus },
    { name: "select_playback_core_audio_track", label: PLAYER, args: (s) => ({ index: s.audioTrack }), check: isStatus },
    { name: "seek_playback_core_chapter", label: PLAYER, args: { index: 1 }, check: isStatus },
    { name: "set_playback_core_audio_processing", label: PLAYER, args: { mode: "dialogue", equalizerEnabled: true, bands: Array(10).fill(0) }, check: isStatus },
    { name: "set_playback_core_equalizer", label: PLAYER, args: { bass: 1, mid: 0, treble: -1 }, check: isStatus },
    { name: "set_playback_core_volume", label: PLAYER, args: { volume: 0.5 }, check: isStatus },
    { name: "set_playback_core_rate", label: PLAYER, args: { rate: 1 }, check: isStatus },
    { name: "get_playback_core_audio_spectrum", label: PLAYER, check: (v) => Array.isArray(v.bands) },
    { name: "get_playback_core_video_frame", label: PLAYER, check: (v) => v === null || v.width === 320 },
    {
      name: "get_playback_core_video_frame_binary",
      label: PLAYER,
      // The first frame may still be on its way: asked again until one came.
      retry: (answer) => answer.outcome === "resolve" && answer.value === null,
      bytes: (v) => v.magic === "PQELVFR1" && v.length === 80 + 320 * 240 * 4,
    },
    // This system has no native video surface: a session never has a presented picture.
    { name: "capture_native_video_frame", label: PLAYER, codes: ["native_video_frame_unavailable"] },
    { name: "get_playback_core_thumbnail", label: PLAYER, args: { position: 1 }, check: (v) => v.width > 0 },
    { name: "seek_playback_core", label: PLAYER, args: { position: 2 }, check: isStatus },
    { name: "pause_playback_core", label: PLAYER, check: (v) => v.state === "paused" },
    {
      name: "open_playback_core_cloud_media",
      label: PLAYER,
      args: { pickCode: DRIVE.film.pickCode, fileName: DRIVE.film.name, refreshSource: true, startPosition: 1 },
      check: (v) => isStatus(v) && v.activeQuality !== null,
    },
    { name: "open_playback_core_music", label: PLAYER, args: { pickCode: DRIVE.song.pickCode, fileName: DRIVE.song.name, startPosition: 0 }, check: isStatus },
    { name: "stop_playback_core", label: PLAYER, check: isStatus },
    { name: "close_playback_core", label: PLAYER, check: (v) => v.available === false },

    // Local media, posters and the caches.
    { name: "add_local_source", args: { path: files.loose }, check: isCatalog, keep: (s, v) => (s.looseSource = v.sources.at(-1).id) },
    { name: "add_local_source", args: { path: files.library }, check: isCatalog, keep: (s, v) => (s.librarySource = v.sources.at(-1).id) },
    { name: "scan_local_source", args: (s) => ({ sourceId: s.looseSource }), check: (v) => v.entries.length === 1, keep: (s, v) => (s.localEntry = v.entries[0].id) },
    { name: "get_local_catalog", check: (v) => v.sources.length === 2 },
    { name: "list_local_media_siblings", args: { path: files.film }, check: (v) => v.some((item) => item.path === files.film) },
    { name: "is_local_playback_media_available", args: { path: files.film }, check: (v) => v === true },
    { name: "get_local_media_poster", args: { path: files.film }, check: isTextOrNull },
    { name: "get_cached_image_color", args: { path: files.picture }, check: (v) => v === null || v.r > v.g },
    { name: "get_local_media_thumbnail", args: { path: files.film, position: 1 }, check: isTextOrNull },
    { name: "cache_poster_data", args: { dataUrl: `data:image/png;base64,${surface.pictureBase64}` }, check: (v) => v.endsWith(".png") },
    { name: "remove_local_entry", args: (s) => ({ entryId: s.localEntry }), check: (v) => v.entries.length === 0 },
    { name: "remove_local_sources", args: (s) => ({ sourceIds: [s.looseSource] }), check: (v) => v.sources.length === 1 },
    { name: "remove_local_source", args: (s) => ({ sourceId: s.librarySource }), check: (v) => v.sources.length === 0 },
    { name: "get_cache_info", check: isUsage },
    { name: "clear_cache_category", args: { category: "image" }, check: isUsage },
    { name: "clear_media_cache", check: isUsage },

    // The video library and its TMDB metadata.
    { name: "save_tmdb_api_key", args: { apiKey: tmdb.v3Key }, check: (v) => v.configured === true },
    { name: "test_tmdb_api_key", args: { apiKey: tmdb.v3Key }, check: (v) => v.verified === true },
    { name: "add_local_library_source", args: { path: files.library }, check: isSnapshot, keep: (s, v) => (s.librarySourceId = v.sources.at(-1).id) },
    { name: "add_cloud_library_source", args: { parentId: DRIVE.films, name: "电影" }, check: isSnapshot, keep: (s, v) => (s.cloudSourceId = v.sources.at(-1).id) },
    { name: "preview_library_file_name", args: { fileName: "Arrival.2016.1080p.mp4", directory: null }, check: (v) => v.matchQuery === "Arrival" && v.year === "2016" },
    {
      name: "scan_library_source",
      args: (s) => ({ sourceId: s.librarySourceId }),
      check: (v) => v.entries.length === 1,
      keep: (s, v) => (s.entry = v.entries[0].id),
    },
    { name: "scan_library", check: isSnapshot },
    { name: "get_library_snapshot", check: isSnapshot },
    { name: "refresh_library_index", check: (v) => isSnapshot(v.snapshot) && typeof v.report === "object" },
    { name: "save_library_group_order", args: { groupKeys: ["arrival"] }, check: (v) => JSON.stringify(v) === '["arrival"]' },
    { name: "search_library_match_candidates", args: { query: "Arrival", kind: "电影", year: "2016", tmdbId: null }, check: (v) => v.some((c) => c.tmdbId === FILM.id) },
    { name: "scrape_library_source", args: (s) => ({ sourceId: s.librarySourceId }), check: (v) => v.sources.find((source) => source.sourceType === "local").matchedCount === 1 },
    { name: "scrape_library", check: isSnapshot },
    { name: "cancel_scrape_library", check: (v) => v === null },
    { name: "update_library_metadata", args: (s) => ({ entryIds: [s.entry], update: metadata }), check: isSnapshot },
    { name: "set_library_artwork", args: (s) => ({ entryIds: [s.entry], imagePath: files.picture, artworkKind: "poster" }), check: isSnapshot },
    { name: "clear_library_artwork", args: (s) => ({ entryIds: [s.entry], artworkKind: "poster" }), check: isSnapshot },
    { name: "export_library_nfo", args: (s) => ({ entryId: s.entry, overwrite: true }), check: (v) => typeof v === "string" && v.endsWith(".nfo") },
    {
      name: "rematch_library_entry",
      args: (s) => ({ entryId: s.entry, matchName: "Arrival", fileName: "Arrival.2016.mp4", renameOriginal: true, tmdbId: FILM.id, tmdbKind: "电影" }),
      check: isSnapshot,
    },
    { name: "list_library_rename_history", args: { entryIds: null }, check: (v) => v.length === 1, keep: (s, v) => (s.rename = v[0].id) },
    { name: "rollback_library_rename", args: (s) => ({ operationId: s.rename }), check: isSnapshot, keep: (s, v) => (s.entries = v.entries.map((e) => e.id)) },
    { name: "remove_library_entries", args: (s) => ({ entryIds: s.entries }), check: (v) => v.entries.length === 0 },
    { name: "remove_library_source", args: (s) => ({ sourceId: s.cloudSourceId }), check: isSnapshot },

    // The music library and its providers.
    { name: "music_add_local_folder", args: { path: files.music, label: "乐库" }, check: (v) => v.folders.length === 1, keep: (s, v) => (s.musicFolder = v.folders[0].cid) },
    { name: "music_add_folder", args: { cid: DRIVE.songs, label: "云端音乐" }, check: (v) => v.folders.length === 2 },
    { name: "music_scan", check: (v) => typeof v.added === "number" && v.cancelled === false },
    { name: "music_scan_source", args: (s) => ({ sourceId: s.musicFolder }), check: (v) => typeof v.added === "number" },
    { name: "music_get_library", check: (v) => v.folders.length === 2 },
    { name: "music_get_snapshot", check: (v) => v.tracks.length === 3 },
    {
      name: "music_list_tracks",
      args: { limit: 10, offset: 0, search: "Artist A" },
      check: (v) => v.length === 2,
      keep: (s, v) => Object.assign(s, { track: v[0].fileId, otherTrack: v[1].fileId }),
    },
    { name: "music_count_tracks", check: (v) => v === 3 },
    { name: "music_list_albums", check: (v) => v.length >= 1, keep: (s, v) => (s.album = v.find((a) => a.title === "Album One").id) },
    { name: "music_list_artists", check: (v) => v.length >= 1, keep: (s, v) => (s.artist = v.find((a) => a.name === "Artist A").id) },
    { name: "music_list_unmatched", check: (v) => Array.isArray(v) },
    { name: "music_album_tracks", args: (s) => ({ albumId: s.album }), check: (v) => v.length === 2 },
    { name: "music_artist_tracks", args: (s) => ({ artistId: s.artist }), check: (v) => v.length === 2 },
    { name: "music_artist_albums", args: (s) => ({ artistId: s.artist }), check: (v) => v.length === 1 },
    { name: "music_tracks_by_ids", args: (s) => ({ fileIds: [s.track] }), check: (v) => v.length === 1 },
    { name: "music_get_featured", check: (v) => Array.isArray(v.albums) && Array.isArray(v.tracks) },
    { name: "music_set_featured_track", args: (s) => ({ fileId: s.track, featured: true }), check: (v) => v.tracks.length === 1 },
    { name: "music_set_featured_album", args: (s) => ({ albumId: s.album, featured: true }), check: (v) => v.albums.length === 1 },
    { name: "music_reorder", args: (s) => ({ kind: "featured-track", itemId: s.track, beforeId: null }), check: (v) => v.tracks.length === 1 },
    { name: "music_import_lyric", args: (s) => ({ fileId: s.track, path: files.lyric, title: "Morning", artist: "Artist A", durationMs: 2000 }), check: (v) => v.lyric.includes("清晨的第一句") },
    { name: "music_apply_lyric", args: (s) => ({ fileId: s.track, song: lyric }), check: (v) => v.lyric === lyric.lyric },
    { name: "music_report_play", args: (s) => ({ fileId: s.track, positionMs: 1000 }), check: (v) => v === null },
    { name: "music_update_duration", args: (s) => ({ fileId: s.track, durationMs: 2000 }), check: (v) => v === null },
    { name: "music_update_track", args: (s) => ({ fileId: s.track, title: "Morning", artist: "Artist A", album: "Album One" }), check: (v) => v === null || typeof v === "object" },
    { name: "music_set_artist_image", args: (s) => ({ artistId: s.artist, url: surface.imageUrl }), check: (v) => v === null || typeof v === "object" },
    { name: "music_set_album_cover", args: (s) => ({ albumId: s.album, url: surface.imageUrl }), check: (v) => v === null || typeof v === "object" },
    { name: "music_set_track_cover", args: (s) => ({ fileId: s.track, url: surface.imageUrl }), check: (v) => v === null || typeof v === "object" },
    { name: "music_stream_url", args: { pickCode: DRIVE.song.pickCode, fileName: DRIVE.song.name }, check: (v) => /\/media\/song\.mp3/.test(v) },
    { name: "music_lyric_candidates", args: { title: "Morning", artist: "Artist A", durationMs: 2000 }, check: (v) => Array.isArray(v) },
    { name: "music_fetch_lyric", args: (s) => ({ fileId: s.track, title: "Morning", artist: "Artist A", durationMs: 2000, force: false }), check: (v) => v?.lyric === lyric.lyric },
    { name: "music_enrich_covers", check: (v) => typeof v.albumsTotal === "number" && v.cancelled === false },
    { name: "music_auto_artist_image", args: (s) => ({ artistId: s.artist }), check: isTextOrNull },
    { name: "music_artist_image_candidates", args: (s) => ({ artistId: s.artist }), check: (v) => Array.isArray(v) },
    { name: "music_artist_image_candidates_by_name", args: { name: "Artist A" }, check: (v) => Array.isArray(v) },
    { name: "music_auto_album_cover", args: (s) => ({ albumId: s.album }), check: isTextOrNull },
    { name: "music_auto_track_cover", args: (s) => ({ fileId: s.track, force: true }), check: isTextOrNull },
    { name: "music_track_cover_candidates_by_name", args: { name: "Morning", artist: "Artist A" }, check: (v) => Array.isArray(v) },
    { name: "music_cover_candidates_by_name", args: { name: "Album One", artist: "Artist A" }, check: (v) => Array.isArray(v) },
    { name: "music_cover_candidates", args: (s) => ({ albumId: s.album }), check: (v) => Array.isArray(v) },
    { name: "music_cover_accent", args: { url: surface.imageUrl }, check: (v) => v === null || v.r > v.g },
    { name: "music_remove_track", args: (s) => ({ fileId: s.track }), check: (v) => v === null || typeof v === "object" },
    { name: "music_rename_track", args: (s) => ({ fileId: s.otherTrack, newName: "02 - Artist A - Noon (新).mp3" }), check: (v) => v.name === "02 - Artist A - Noon (新).mp3" },
    { name: "music_rename_album", args: (s) => ({ albumId: s.album, newName: "Album Uno" }), check: (v) => v.title === "Album Uno" },
    { name: "music_cancel_scan", check: (v) => v === null },
    { name: "music_cancel_job", check: (v) => v === null },
    { name: "music_remove_folder", args: (s) => ({ cid: s.musicFolder }), check: (v) => v === null || typeof v === "object" },

    // Online subtitles, from the main window.
    { name: "search_opensubtitles", args: { apiKey: subtitles.openSubtitlesKey, query: "Arrival", language: "en" }, check: (v) => v.length === 1 },
    { name: "search_assrt", args: { token: subtitles.assrtToken, query: "Arrival", language: "" }, check: (v) => v.length === 1 },
    {
      name: "download_opensubtitles",
      args: { apiKey: subtitles.openSubtitlesKey, fileId: 9101, fileName: "Arrival.en.srt", requestId: "surface-os" },
      check: (v) => typeof v === "string" && v.endsWith(".srt"),
    },
    {
      name: "download_assrt",
      args: { token: subtitles.assrtToken, subtitleId: 602, fileName: "Arrival.zh.srt", requestId: "surface-assrt" },
      check: (v) => typeof v === "string" && v.endsWith(".srt"),
    },

    // AI subtitles of the local film, from the playback window.
    { name: "get_ai_subtitle_capability", check: (v) => v.available === true },
    {
      name: "generate_ai_subtitle_window",
      label: PLAYER,
      args: {
        request: {
          requestId: "surface-ai",
          mediaPath: files.film,
          startSeconds: 0,
          windowSeconds: 300,
          engine: "jianying",
          language: "auto",
          subtitleLanguage: "original",
          translator: "bing",
        },
      },
      check: (v) => v.requestId === "surface-ai" && v.cues.length > 0,
    },
    { name: "load_ai_subtitle_cache", args: { mediaPath: files.film, currentSeconds: 1 }, check: (v) => v !== null && v.cues.length > 0 },
    { name: "cancel_ai_subtitle", args: { requestId: "surface-ai" }, check: (v) => v === null },
    { name: "clear_ai_subtitles", args: { mediaPath: files.film }, check: (v) => typeof v === "boolean" },

    // Last: signing out and ending the program.
    { name: "logout_qel", check: isLoginState("signedOut") },
    // Its answer races the end of the program, which the test waits for below.
    { name: "exit_application", ending: true, check: (v) => v === null },
  ];
}

describe("every command of the table from a page", () => {
  const surface = surfaceSuite();
  before(async () => {
    await surface.subtitles.control("opensubtitles-item", {
      id: "901",
      language: "en",
      release: "Arrival 2016 1080p",
      downloadCount: 3,
      ratings: 7.5,
      files: [{ fileId: 9101, fileName: "Arrival.2016.en.srt", text: "1\n00:00:00,000 --> 00:00:02,000\nHello\n" }],
    });
    await surface.subtitles.control("assrt-entry", {
      id: 602,
      nativeName: "降临",
      videoname: "Arrival.2016",
      subtype: "srt",
      lang: { desc: "简" },
      filename: "Arrival.2016.zh.srt",
      ownFile: { text: "1\n00:00:00,000 --> 00:00:02,000\n你好\n" },
    });
  });

  it("reaches the body of each of the 163 commands, which answers its result or one of its errors", async () => {
    const listed = listedCommands();
    assert.equal(listed.length, 163);
    const steps = calls(surface);
    assert.deepEqual([...new Set(steps.map((step) => step.name))].sort(), listed.map((row) => row.name).sort(), "one call or more of every command");

    const s = {};
    const failures = [];
    for (const step of steps) {
      const args = typeof step.args === "function" ? step.args(s) : (step.args ?? {});
      const ask = () => surface.call(step.name, args, step.label ?? "main");
      let answer;
      try {
        answer = step.retry ? await until(ask, (a) => !step.retry(a), 10_000, `${step.name} answering`) : await ask();
      } catch (error) {
        if (step.ending) continue;
        failures.push(`${step.name}: no answer: ${error.message.split("\n")[0]}`);
        continue;
      }
      const text = JSON.stringify(answer.value)?.slice(0, 300);
      if (typeof answer.value === "string" && (answer.value.startsWith("Command ") || answer.value.startsWith("invalid args "))) {
        failures.push(`${step.name}: never reached its body: ${answer.value}`);
        continue;
      }
      if (step.codes) {
        if (answer.outcome !== "reject" || !step.codes.includes(answer.value?.code)) failures.push(`${step.name}: expected one of ${step.codes}, got ${answer.outcome} ${text}`);
      } else if (step.bytes) {
        if (answer.outcome !== "resolve-bytes" || !step.bytes(answer.value)) failures.push(`${step.name}: expected its bytes, got ${answer.outcome} ${text}`);
      } else if (answer.outcome !== "resolve") {
        failures.push(`${step.name}: rejected with ${text}`);
      } else if (!step.check(answer.value)) {
        failures.push(`${step.name}: answered ${text}`);
      } else {
        step.keep?.(s, answer.value);
      }
      await step.then?.();
    }
    assert.deepEqual(failures, [], surface.bridge.stderr().slice(-3000));
    assert.equal(await surface.bridge.stopped, 0, "exit_application ended the program");
  });
});
