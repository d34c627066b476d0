module marlopeer

go 1.21
