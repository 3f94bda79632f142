// A published file's record as the file system gives it now: path, record
// id, directory id, attributes, size and last-write time; state 0.
#pragma once
#include <windows.h>

#include <string>

#include "server/publish/codec/publish_records.h"

// False when the path does not fit the record with its terminator. A file
// that cannot be looked at keeps zero attributes, size and time; without a
// directory the directory id stays zero.
bool FillFileRecord(CPublishItem* item, const CPublishDir* dir, const std::wstring& path);
// The same from a directory entry of a scan or a listing, which already holds
// the attributes, size and last-write time: no look at the file a record.
bool FillEntryRecord(CPublishItem* item, const CPublishDir* dir, const std::wstring& path,
                     const WIN32_FIND_DATAW& entry);
