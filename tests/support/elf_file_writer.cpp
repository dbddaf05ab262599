#include "support/elf_file_writer.h"

#include <elf.h>

#include <cstring>
#include <fstream>
#include <stdexcept>

namespace tessellor::testing {

void writeElfFile(const std::filesystem::path& path,
                  const std::vector<std::pair<std::string, std::vector<std::uint8_t>>>& sections) {
    std::vector<std::uint8_t> body;
    std::string names(1, '\0');
    std::vector<Elf64_Shdr> headers(1);  // the null section
    for (const auto& [name, data] : sections) {
        Elf64_Shdr header{};
        header.sh_name = static_cast<Elf64_Word>(names.size());
        header.sh_type = SHT_PROGBITS;
        header.sh_flags = SHF_ALLOC;
        header.sh_offset = sizeof(Elf64_Ehdr) + body.size();
        header.sh_size = data.size();
        header.sh_addralign = 4;
        names += name + '\0';
        body.insert(body.end(), data.begin(), data.end());
        headers.push_back(header);
    }
    Elf64_Shdr nameTable{};
    nameTable.sh_name = static_cast<Elf64_Word>(names.size());
    names += std::string(".shstrtab") + '\0';
    nameTable.sh_type = SHT_STRTAB;
    nameTable.sh_offset = sizeof(Elf64_Ehdr) + body.size();
    nameTable.sh_size = names.size();
    nameTable.sh_addralign = 1;
    body.insert(body.end(), names.begin(), names.end());
    headers.push_back(nameTable);
    body.resize((body.size() + 7) & ~std::size_t{7});

    Elf64_Ehdr elf{};
    std::memcpy(elf.e_ident, ELFMAG, SELFMAG);
    elf.e_ident[EI_CLASS] = ELFCLASS64;
    elf.e_ident[EI_DATA] = ELFDATA2LSB;
    elf.e_ident[EI_VERSION] = EV_CURRENT;
    elf.e_type = ET_EXEC;
    elf.e_machine = EM_X86_64;
    elf.e_version = EV_CURRENT;
    elf.e_ehsize = sizeof(Elf64_Ehdr);
    elf.e_shoff = sizeof(Elf64_Ehdr) + body.size();
    elf.e_shentsize = sizeof(Elf64_Shdr);
    elf.e_shnum = static_cast<Elf64_Half>(headers.size());
    elf.e_shstrndx = static_cast<Elf64_Half>(headers.size() - 1);

    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(&elf), sizeof elf);
    out.write(reinterpret_cast<const char*>(body.data()),
              static_cast<std::streamsize>(body.size()));
    out.write(reinterpret_cast<const char*>(headers.data()),
              static_cast<std::streamsize>(headers.size() * sizeof(Elf64_Shdr)));
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

}  // namespace tessellor::testing
