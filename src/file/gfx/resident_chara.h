// The resident character files the mesh start-up creates and keeps for the
// whole run: the colour, character-list and bone archives, the common
// texture archive, the human-info and edit-colour files and the face-motion
// archive, each in its own global.
//
// resident_chara_create makes each file whose global is empty (under heap
// selection (6, 0, 0)); their loads are queued, and each fills itself when
// its request finishes. resident_chara_destroy deletes them, last made
// first, and clears the globals; either call may be repeated.
//
// Threads: main thread (the thread that serves data-file requests).
#pragma once

class CFileColorPar;
class CFileCharaListPar;
class CFileBonePar;
class CFileCommonTexPar;
class CFileHumanInfo;
class CFileDeditColor;
class CFileFaceGmtPar;

struct resident_chara_files {
    CFileColorPar* colors = nullptr;
    CFileCharaListPar* chara_list = nullptr;
    CFileBonePar* bones = nullptr;
    CFileCommonTexPar* common_textures = nullptr;
    CFileHumanInfo* human_info = nullptr;
    CFileDeditColor* edit_colors = nullptr;
    CFileFaceGmtPar* face_motions = nullptr;
};

resident_chara_files& resident_chara();
void resident_chara_create();
void resident_chara_destroy();
