# The side of this system: nothing until a Windows build hands over its
# Zelmorf.exe.
