#include "src/file/file_to_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "tests/src/file/file_manager_fixture.h"

namespace {

using file_testing::FileManagerTest;

using FileToBuffer = FileManagerTest;

TEST_F(FileToBuffer, WritesTheCallersBytesAndTruncates) {
    put("user/old.bin", std::string("previous contents"));
    char bytes[] = "fresh";
    {
        CFileToBuffer w("user/new.bin", bytes, 5, 0);
        w.Wait();
        EXPECT_EQ(w.GetStatus(), FILE_STATUS_OK);
    }
    EXPECT_EQ(contents("user/new.bin"), "fresh");
    {
        CFileToBuffer w(at("user/old.bin").c_str(), bytes, 0, 1);
        w.Wait();
        EXPECT_EQ(w.GetStatus(), FILE_STATUS_OK);
    }
    EXPECT_TRUE(std::filesystem::exists(at("user/old.bin")));
    EXPECT_EQ(contents("user/old.bin"), "");
    EXPECT_STREQ(bytes, "fresh") << "the caller's buffer is left alone";
    // A destination that cannot be created reads as failed.
    CFileToBuffer bad(at("user/no/such/folder/x.bin").c_str(), bytes, 5, 1);
    bad.Wait();
    EXPECT_EQ(bad.GetStatus(), FILE_STATUS_FAILED);
}

TEST_F(FileToBuffer, UserCopyWritesTheReadFileIntoTheUserFolderAndFreesItsBuffer) {
    services_.user_path = at("user");
    put("data/drive/record.bin", std::string("record bytes"));
    CFileUserCopy copy("data/drive/record.bin", 2, FILE_MODE_READ);
    copy.Wait();
    ASSERT_EQ(copy.GetStatus(), FILE_STATUS_OK);
    ASSERT_NE(copy.writer, nullptr);
    EXPECT_NE(copy.data, nullptr) << "kept until the copy is written";
    copy.writer->Wait();
    EXPECT_EQ(copy.writer->GetStatus(), FILE_STATUS_OK);
    EXPECT_EQ(copy.data, nullptr);
    EXPECT_EQ(contents("user/record.bin"), "record bytes");
}

TEST_F(FileToBuffer, UserCopyKeepsItsBufferWhenNothingIsWritten) {
    put("data/drive/record.bin", std::string("record bytes"));
    // No user-data folder: no copy (never a file at the root).
    {
        CFileUserCopy copy("data/drive/record.bin", 2, FILE_MODE_READ);
        copy.Wait();
        EXPECT_EQ(copy.writer, nullptr);
        EXPECT_NE(copy.data, nullptr);
    }
    // A user folder whose path is too long for a destination.
    services_.user_path = std::string(300, 'u');
    {
        CFileUserCopy copy("data/drive/record.bin", 2, FILE_MODE_READ);
        copy.Wait();
        EXPECT_EQ(copy.writer, nullptr);
    }
    // A failed copy keeps the buffer; the owner frees it when destroyed.
    services_.user_path = at("user/missing");
    {
        CFileUserCopy copy("data/drive/record.bin", 2, FILE_MODE_READ);
        copy.Wait();
        ASSERT_NE(copy.writer, nullptr);
        copy.writer->Wait();
        EXPECT_EQ(copy.writer->GetStatus(), FILE_STATUS_FAILED);
        EXPECT_NE(copy.data, nullptr);
    }
    // A failed read queues nothing.
    services_.user_path = at("user");
    CFileUserCopy absent("data/drive/absent.bin", 2, FILE_MODE_READ);
    absent.Wait();
    EXPECT_EQ(absent.writer, nullptr);
}

TEST_F(FileToBuffer, DestroyingAUserCopyDuringItsCopyCancelsTheWrite) {
    services_.user_path = at("user");
    put("data/drive/record.bin", std::string(4096, 'r'));
    {
        CFileUserCopy copy("data/drive/record.bin", 2, FILE_MODE_READ);
        copy.Wait();  // the read ends; the copy is queued, not yet served
        ASSERT_NE(copy.writer, nullptr);
        EXPECT_FALSE(copy.writer->IsLoaded());
    }
    EXPECT_FALSE(std::filesystem::exists(at("user/record.bin")));
    manager_->WaitAll();
}

}  // namespace
