CindermothDB = {
	["chars"] = {
		["A"] = {
			["share"] = {["drops"] = true},
			["kc"] = {[1234] = 3, ["5"] = 2.5},
			["tames"] = {[9] = {["fam"] = "Cat", ["zones"] = {["Elwynn Forest"] = 2}, ["n"] = 5}},
			["kpos"] = {[5] = {["Westfall"] = {["1,1"] = 2}}},
			["vend"] = {[77] = {["name"] = "Bread Merchant", ["zone"] = "Goldshire", ["n"] = 2, ["x"] = 45.25, ["y"] = 60, ["items"] = {[100] = {["p"] = 250, ["lim"] = true}}}},
			["nodes"] = {["herb"] = {["Westfall"] = {["Peacebloom"] = 3}}},
			["nodespots"] = {["herb"] = {["Westfall"] = {["Peacebloom"] = {["4,5"] = 2}}}},
			["loot"] = {["tally"] = {[7] = {["fromId"] = {[5] = 1}, ["zones"] = {["Zul'Drak"] = 1}}}},
		},
	},
}
