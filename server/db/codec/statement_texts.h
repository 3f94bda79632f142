// The statement texts of "ZEDURE.db", with the table name put in for %s. The
// tables and the statements an existing file was made and read with must not
// change; the index on ID and the statements on many rows at once are ours
// and only add to them. Platform-free, so that a host test can ask SQLite how
// it runs them.
#pragma once
#include <string>

inline constexpr wchar_t kTableTest[] = L"SELECT name FROM sqlite_master WHERE type='table' and name='%s'";
inline constexpr wchar_t kCreateDirTable[] =
    L"create table %s(\t\t\t\t\t DIRID blob PRIMARY KEY,\t\t\t\t\t FileName vargraphic(260),\t\t\t\t\t PubALL INT4)";
inline constexpr wchar_t kCreateFileTable[] =
    L"create table %s(\t\t\t\t\t ID blob,\t\t\t\t\t FileName vargraphic(260),\t\t\t\t\t FileSize INT8,"
    L"\t\t\t\t\t LastModTime INT8,\t\t\t\t\t PubTime INT8,\t\t\t\t\t MaxConn INT4,\t\t\t\t\t FID blob,"
    L"\t\t\t\t\t SID blob)";
inline constexpr wchar_t kReadAll[] = L"SELECT * FROM %s";
inline constexpr wchar_t kDirLookup[] = L"SELECT DIRID, FileName, PubALL FROM %s WHERE DIRID=:ID";
inline constexpr wchar_t kDirInsert[] = L"INSERT INTO %s (DIRID, FileName, PubALL) VALUES(:ID,:NAME,:PUBALL)";
inline constexpr wchar_t kDirDelete[] = L"DELETE FROM %s WHERE DIRID=:ID";
inline constexpr wchar_t kDrop[] = L"Drop Table %s";
inline constexpr wchar_t kFileDelete[] = L"DELETE FROM %s WHERE ID=:ID";
inline constexpr wchar_t kFileQuery[] =
    L"SELECT ID, FileName, FileSize, LastModTime, PubTime, MaxConn,\t\t\t\t\t FID, SID FROM %s WHERE ID=:ID";
inline constexpr wchar_t kFileLookup[] =
    L"SELECT ID,FileName,FileSize,LastModTime,\t\t\t\t\t  PubTime,MaxConn,FID,SID FROM %s WHERE ID=:ID";
inline constexpr wchar_t kFileUpdate[] =
    L"UPDATE %s set FileName=:NAME, FileSize=:SIZE,\t\t\t\t\t\t LastModTime=:LMT, PubTime=:PUBT, MaxConn=:MC, "
    L"FID=:FID, SID=:SID\t\t\t\t\t\t where ID=:ID";
inline constexpr wchar_t kFileInsert[] =
    L"INSERT INTO %s (ID,FileName,FileSize,LastModTime,\t\t\t\t\t\t PubTime,MaxConn,FID,SID) \t\t\t\t\t\t "
    L"VALUES(:ID,:NAME,:SIZE,:LMT,:PUBT,:MC,:FID,:SID)";
// The file insert for many rows at once: "(?,?,?,?,?,?,?,?)" a row follows.
inline constexpr wchar_t kQueuedInsert[] =
    L"INSERT INTO %s (ID,FileName,FileSize,LastModTime,PubTime,MaxConn,FID,SID) VALUES";

// The rows of some files of one directory, each found through the index; the
// text goes on with a "?" an ID, separated by ",", and a closing ")". Its
// columns lie where the table's own do, as in kReadAll.
inline constexpr wchar_t kFilesById[] =
    L"SELECT ID, FileName, FileSize, LastModTime, PubTime, MaxConn, FID, SID FROM %s WHERE ID IN (";
constexpr size_t kIdsPerStatement = 500;  // below the 999 parameters of any SQLite
// The file delete for some files of one directory at once, as kFilesById
// goes on: a commit (and its sync) per statement, not per file.
inline constexpr wchar_t kFilesDeleteById[] = L"DELETE FROM %s WHERE ID IN (";

// Without an index every look-up of a file by ID reads its whole table, and a
// walk over a directory's files reads it once per file. Named after its table
// ("_" + 32 hex digits + "_ID"), so that it goes when the table is dropped and
// a table that lacks it is found by name.
inline constexpr wchar_t kCreateFileIndex[] = L"CREATE INDEX IF NOT EXISTS %s_ID ON %s(ID)";
// The file tables of the database, each with whether its index is there.
inline constexpr wchar_t kFileTables[] =
    L"SELECT t.name, EXISTS(SELECT 1 FROM sqlite_master i WHERE i.type='index' AND i.name=t.name || '_ID') "
    L"FROM sqlite_master t WHERE t.type='table' AND substr(t.name,1,1)='_'";

// format with every %s replaced by table (a checked table name).
std::wstring WithTable(const wchar_t* format, const std::wstring& table);
