#pragma once
// View mode of the media list: large thumbnails, grid, or list rows.
enum _eImportListType : int {
    IMPORT_LIST_LARGE = 0,
    IMPORT_LIST_GRID = 1,
    IMPORT_LIST_LIST = 2,
};
