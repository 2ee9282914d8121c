#pragma once

#include <optional>
#include <string>
#include <vector>

#include "control.h"

namespace zelm::controls {

// One registered class: a control or a property page of a control file.
struct RegistryEntry {
    std::string class_id;
    std::string kind;  // "control" or "page"
    std::string prog_id;
    std::string type_name;
    std::string library;  // absolute path of the control file
    bool operator==(const RegistryEntry &) const = default;
};

// The class registry: a text file of one tab-separated line per class, in
// the place of the system registry. $ZELM_CONTROL_REGISTRY names it, else
// $XDG_CONFIG_HOME/zelm/controls.reg, else ~/.config/zelm/controls.reg.
class ControlRegistry {
public:
    static std::string DefaultPath();

    // A missing file is an empty registry; a damaged one fails with `error`.
    bool Load(const std::string &path, std::string &error);
    // Replaces the file whole (a new file renamed over the old one).
    bool Save(const std::string &path, std::string &error) const;

    const std::vector<RegistryEntry> &entries() const { return entries_; }
    const RegistryEntry *Find(const std::string &class_id) const;
    const RegistryEntry *FindProgId(const std::string &prog_id) const;
    // The registered control classes, in registry order.
    std::vector<RegistryEntry> Controls() const;

    void Add(RegistryEntry entry);
    void Remove(const std::string &class_id);

private:
    std::vector<RegistryEntry> entries_;
};

// The control classes of a control file, loaded once per process and kept
// loaded; nothing, with `error`, when the file has no readable descriptors.
const ControlModule *LoadControlModule(const std::string &library, std::string &error);

// The class of a registered control, its file loaded; nothing, with `error`,
// when it is not registered or its file does not offer it.
const ClassDescriptor *RegisteredClass(const ControlRegistry &registry, const std::string &class_id,
                                       std::string &error);

enum class RegistrationResult { Ok, DescriptorsUnreadable, ClassFailed, PathUnfit, NothingRegistered };

// Enters (or removes) every class of a control file, the control and its
// pages. When the file's descriptors cannot be read, when its path holds a
// tab or a line end, or when a removal finds none of its classes registered,
// nothing is written; a class that cannot be entered is reported and the
// others are entered.
RegistrationResult RegisterControlLibrary(const std::string &registry_path, const std::string &library, bool enter,
                                          std::string &message);

}  // namespace zelm::controls
