
CindermothDB = {
	["chars"] = {
		["Alpha-Realm"] = {
			["share"] = {
				["me"] = true,
				["drops"] = true,
			},
			["full"] = "Alpha-Realm",
			["name"] = "Alpha",
			["kc"] = {
				[1234] = 3,
				[448] = 12,
			},
			["recent"] = {
				"Linen Cloth", -- [1]
				"Copper Ore", -- [2]
			},
		},
		 -- left out
		
		
		["Echo-Realm"] = {
			["share"] = {
				["me"] = true,
			},
			["name"] = "Echo",
		},
	},
	["skip"] = {
		
		
		["Zulu-Realm"] = true,
		["Echo-Realm"] = false,
	},
	["ver"] = 3,
}
CindermothSettings = {
	["minimap"] = {
		["hide"] = false,
	},
}
