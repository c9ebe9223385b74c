;; Imports a memory under a host function's name.
(module
  (import "zelvik_host" "sha256" (memory 1))
  (export "memory" (memory 0))
  (func (export "alloc") (param i32) (result i32) (i32.const 1024))
  (func (export "dealloc") (param i32 i32))
  (func (export "abi_version") (result i32) (i32.const 1))
  (func (export "capabilities") (result i32) (i32.const 2))
)
