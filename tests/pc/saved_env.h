// Environment variables a test fixture changes: their values are taken by
// save() and put back (or unset again) by restore().
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

namespace pc_test {

class saved_env {
public:
    void save(std::initializer_list<const char*> names) {
        for (const char* name : names) {
            const char* value = std::getenv(name);
            vars_.push_back({name, value != nullptr ? value : "", value != nullptr});
        }
    }
    void restore() {
        for (const var& v : vars_) {
            if (v.set) {
                ::setenv(v.name.c_str(), v.value.c_str(), 1);
            } else {
                ::unsetenv(v.name.c_str());
            }
        }
        vars_.clear();
    }

private:
    struct var {
        std::string name;
        std::string value;
        bool set;
    };
    std::vector<var> vars_;
};

}  // namespace pc_test
