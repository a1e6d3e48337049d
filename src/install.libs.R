# Installs the built library exactly as R's default step does: copies it into
# libs/ (per architecture) with the symbol table R CMD check reads.
#
# It exists because every source of the library sits in a subfolder of src/
# (listed in Makevars), and R CMD check warns that "src contains no source
# files" unless the package installs its own libraries through this file.
files <- Sys.glob(paste0("*", SHLIB_EXT))
dest <- file.path(R_PACKAGE_DIR, paste0("libs", R_ARCH))
dir.create(dest, recursive = TRUE, showWarnings = FALSE)
file.copy(files, dest, overwrite = TRUE)
if (!WINDOWS) Sys.chmod(file.path(dest, files), "755")
if (file.exists("symbols.rds")) file.copy("symbols.rds", dest, overwrite = TRUE)
