#include "control_registry.h"

#include "replace_file.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

namespace zelm::controls {

namespace fs = std::filesystem;

namespace {

constexpr const char *kHeader = "# ZELM control classes 1";

bool IsClassId(const std::string &id) {
    // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}
    if (id.size() != 38 || id.front() != '{' || id.back() != '}') return false;
    for (size_t i = 1; i < 37; ++i) {
        const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
        if (dash ? id[i] != '-' : !std::isxdigit(static_cast<unsigned char>(id[i]))) return false;
    }
    return true;
}

bool IsField(const std::string &text) {
    return !text.empty() && text.find_first_of("\t\n\r") == std::string::npos;
}

std::vector<std::string> SplitTabs(const std::string &line) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
        fields.push_back(line.substr(start, tab - start));
    fields.push_back(line.substr(start));
    return fields;
}

// What keeps `entry` out of the registry, or "".
std::string EntryProblem(const ControlRegistry &registry, const RegistryEntry &entry) {
    if (!IsClassId(entry.class_id)) return "its class id is not of the form {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}";
    if (!IsField(entry.prog_id) || !IsField(entry.type_name)) return "its ProgID or type name is empty or holds a tab";
    if (const RegistryEntry *same = registry.FindProgId(entry.prog_id); same && same->class_id != entry.class_id)
        return "its ProgID belongs to class " + same->class_id;
    if (const RegistryEntry *same = registry.Find(entry.class_id); same && same->library != entry.library)
        return "its class id is registered by " + same->library;
    return "";
}

}  // namespace

std::string ControlRegistry::DefaultPath() {
    if (const char *path = std::getenv("ZELM_CONTROL_REGISTRY"); path && *path) return path;
    if (const char *config = std::getenv("XDG_CONFIG_HOME"); config && *config)
        return std::string(config) + "/zelm/controls.reg";
    const char *home = std::getenv("HOME");
    return std::string(home ? home : ".") + "/.config/zelm/controls.reg";
}

bool ControlRegistry::Load(const std::string &path, std::string &error) {
    entries_.clear();
    std::ifstream file(path);
    if (!file) return !fs::exists(path) || (error = "cannot read the class registry " + path, false);
    std::string line;
    for (int number = 1; std::getline(file, line); ++number) {
        if (number == 1 && line == kHeader) continue;
        const auto fields = SplitTabs(line);
        if (fields.size() != 5 || (fields[1] != "control" && fields[1] != "page") || !IsClassId(fields[0])) {
            error = "the class registry " + path + " is damaged at line " + std::to_string(number);
            entries_.clear();
            return false;
        }
        entries_.push_back({fields[0], fields[1], fields[2], fields[3], fields[4]});
    }
    return true;
}

bool ControlRegistry::Save(const std::string &path, std::string &error) const {
    std::error_code ignored;
    if (fs::path(path).has_parent_path()) fs::create_directories(fs::path(path).parent_path(), ignored);
    std::string text = std::string(kHeader) + "\n";
    for (const auto &e : entries_)
        text += e.class_id + '\t' + e.kind + '\t' + e.prog_id + '\t' + e.type_name + '\t' + e.library + '\n';
    if (ReplaceFile(path, text, error)) return true;
    error = "the class registry was not saved: " + error;
    return false;
}

const RegistryEntry *ControlRegistry::Find(const std::string &class_id) const {
    for (const auto &e : entries_)
        if (e.class_id == class_id) return &e;
    return nullptr;
}

const RegistryEntry *ControlRegistry::FindProgId(const std::string &prog_id) const {
    for (const auto &e : entries_)
        if (e.prog_id == prog_id) return &e;
    return nullptr;
}

std::vector<RegistryEntry> ControlRegistry::Controls() const {
    std::vector<RegistryEntry> controls;
    for (const auto &e : entries_)
        if (e.kind == "control") controls.push_back(e);
    return controls;
}

void ControlRegistry::Add(RegistryEntry entry) {
    for (auto &e : entries_)
        if (e.class_id == entry.class_id) {
            e = std::move(entry);
            return;
        }
    entries_.push_back(std::move(entry));
}

void ControlRegistry::Remove(const std::string &class_id) {
    std::erase_if(entries_, [&](const RegistryEntry &e) { return e.class_id == class_id; });
}

const ControlModule *LoadControlModule(const std::string &library, std::string &error) {
    static std::mutex mutex;
    static std::map<std::string, const ControlModule *> loaded;
    std::lock_guard lock(mutex);
    std::error_code failed;
    const std::string path = fs::canonical(library, failed).string();
    if (failed) {
        error = failed.message();
        return nullptr;
    }
    if (auto known = loaded.find(path); known != loaded.end()) return known->second;
    // Control classes live as long as the process: the file stays loaded.
    void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        // The loader names the file first; the caller names it already.
        error = dlerror();
        if (error.rfind(path + ": ", 0) == 0) error.erase(0, path.size() + 2);
        return nullptr;
    }
    auto entry = reinterpret_cast<ModuleEntry>(dlsym(handle, kModuleEntryName));
    const ControlModule *module = entry ? entry() : nullptr;
    if (!module) {
        error = std::string("it is no control file (it has no ") + kModuleEntryName + ")";
        dlclose(handle);
        return nullptr;
    }
    loaded[path] = module;
    return module;
}

const ClassDescriptor *RegisteredClass(const ControlRegistry &registry, const std::string &class_id,
                                       std::string &error) {
    const RegistryEntry *entry = registry.Find(class_id);
    if (!entry || entry->kind != "control") {
        error = "the control class " + class_id + " is not registered";
        return nullptr;
    }
    const ControlModule *module = LoadControlModule(entry->library, error);
    if (!module) {
        error = entry->library + ": " + error;
        return nullptr;
    }
    for (const ClassDescriptor *descriptor : module->classes)
        if (descriptor->class_id == class_id) return descriptor;
    error = entry->library + " does not offer the control class " + class_id;
    return nullptr;
}

RegistrationResult RegisterControlLibrary(const std::string &registry_path, const std::string &library, bool enter,
                                          std::string &message) {
    std::string error;
    const ControlModule *module = LoadControlModule(library, error);
    if (!module) {
        message = "Cannot read the control classes of " + library + ": " + error;
        return RegistrationResult::DescriptorsUnreadable;
    }
    ControlRegistry registry;
    if (!registry.Load(registry_path, error)) {
        message = error;
        return RegistrationResult::DescriptorsUnreadable;
    }
    const std::string path = fs::canonical(library).string();
    // A line of the registry file cannot hold these: the entry would damage it.
    if (enter && path.find_first_of("\t\n\r") != std::string::npos) {
        message = "Cannot register " + path + ": the class registry cannot hold a path with a tab or a line end";
        return RegistrationResult::PathUnfit;
    }
    std::vector<RegistryEntry> entries;
    for (const ClassDescriptor *c : module->classes) {
        entries.push_back({c->class_id, "control", c->prog_id, c->type_name, path});
        for (const PageDescriptor &page : c->pages)
            entries.push_back({page.class_id, "page", page.prog_id, page.type_name, path});
    }
    const bool any_registered = std::any_of(entries.begin(), entries.end(), [&](const RegistryEntry &entry) {
        const RegistryEntry *present = registry.Find(entry.class_id);
        return present && present->library == path;
    });
    if (!enter && !any_registered) {
        message = "No class of " + path + " is registered: nothing was unregistered";
        return RegistrationResult::NothingRegistered;
    }
    std::vector<std::string> failures;
    for (const RegistryEntry &entry : entries) {
        if (!enter) {
            const RegistryEntry *present = registry.Find(entry.class_id);
            if (present && present->library != path)
                failures.push_back("class " + entry.class_id + " (" + entry.prog_id + ") belongs to " +
                                   present->library);
            else
                registry.Remove(entry.class_id);
            continue;
        }
        if (std::string problem = EntryProblem(registry, entry); !problem.empty())
            failures.push_back("class " + entry.class_id + " (" + entry.prog_id + "): " + problem);
        else
            registry.Add(entry);
    }
    if (!registry.Save(registry_path, error)) {
        message = error;
        return RegistrationResult::ClassFailed;
    }
    if (!failures.empty()) {
        message = std::string(enter ? "Could not register " : "Could not unregister ") + failures.front();
        for (size_t i = 1; i < failures.size(); ++i) message += "; " + failures[i];
        return RegistrationResult::ClassFailed;
    }
    message = std::string(enter ? "Registered " : "Unregistered ") + std::to_string(entries.size()) +
              " classes of " + path;
    return RegistrationResult::Ok;
}

}  // namespace zelm::controls
