#include "src/file/motion_files.h"

#include "src/file/file_action_set.h"
#include "src/file/file_motion_property.h"
#include "src/memory/alloc.h"

using vmk::u16;
using vmk::u32;

CMotionFiles::~CMotionFiles() { Destroy(); }

void CMotionFiles::Create(const char* property_path, const char* action_set_path) {
    if (property_ != nullptr) {
        return;
    }
    mem_heap_scope heap(k_heap_chara);
    property_ = new CFileMotionProperty(property_path, k_heap_chara);
    // The action set's names resolve against the loaded property file.
    property_->Wait();
    action_sets_ = new CFileActionSet(action_set_path, k_heap_chara, property_);
}

void CMotionFiles::Wait() {
    if (property_ != nullptr) {
        property_->Wait();
    }
    if (action_sets_ != nullptr) {
        action_sets_->Wait();
    }
}

bool CMotionFiles::IsLoaded() const {
    return property_ != nullptr && action_sets_ != nullptr && property_->HasFlag(FILE_LOADED) &&
           action_sets_->HasFlag(FILE_LOADED);
}

void CMotionFiles::Destroy() {
    delete action_sets_;
    action_sets_ = nullptr;
    delete property_;
    property_ = nullptr;
}

u32 CMotionFiles::SetId(const char* name) const {
    return property_ == nullptr ? 0 : property_->FindIdByName(name);
}

u32 CMotionFiles::SetIdOfLowerName(const char* name) const {
    return property_ == nullptr ? MOTION_PROPERTY_NOT_FOUND : property_->FindIdByLowerName(name);
}

const vmk::u8* CMotionFiles::SetRecord(u32 set) const {
    return property_ == nullptr ? nullptr : property_->GetRecord(set);
}

u32 CMotionFiles::FirstMotion(u32 set) const {
    return property_ == nullptr ? 0xFFFF : property_->GetEntryCode(set);
}

u32 CMotionFiles::MotionIndex(const char* name) const {
    return property_ == nullptr ? MOTION_PROPERTY_NOT_FOUND : property_->FindMotionByName(name);
}

u16 CMotionFiles::Bank(const char* name) const {
    return property_ == nullptr ? MOTION_PROPERTY_NO_BANK : property_->FindBankByName(name);
}

u16 CMotionFiles::DefaultBank() const {
    return property_ == nullptr || property_->container == nullptr ? MOTION_PROPERTY_NO_BANK
                                                                   : property_->default_bank;
}

const char* CMotionFiles::BankName(u32 bank) const {
    return property_ == nullptr ? "INVALID" : property_->GetBankName(bank);
}

u32 CMotionFiles::ActionMotionSet(u32 action_set, u32 action) const {
    return action_sets_ == nullptr ? 0 : action_sets_->Select(action_set, action);
}

u32 CMotionFiles::ActionMotionSetByName(const char* action_set, const char* action) const {
    return action_sets_ == nullptr ? 0 : action_sets_->SelectByName(action_set, action);
}
